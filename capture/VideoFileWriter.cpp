#include "capture/VideoFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The file under the muxer, written by hand so that a filling disk is seen
// before it bites: space for kReserve bytes past what is written is kept
// allocated, and when no more can be had the writer says "low" while the
// kept space still takes the frames in flight and the index. The file is
// then finished whole instead of cut at a random byte.
struct FileSink {
  static constexpr int64_t kReserve = 1 << 20;
  int fd = -1;
  int64_t pos = 0, end = 0, allocated = 0;
  bool preallocate = true;
  int lowError = 0;  // the errno that ended the reserve
  int error = 0;     // the errno of a failed write

  void keepReserve(int64_t upTo) {
    if (!preallocate || lowError != 0 || upTo + kReserve <= allocated) return;
    // A step ahead, or, on a disk that is filling, just the reserve.
    for (const int64_t want : {upTo + 2 * kReserve, upTo + kReserve}) {
      if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, allocated, want - allocated) == 0) {
        allocated = want;
        return;
      }
      if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG) {
        preallocate = false;  // not offered here: plain writes, errors as they come
        return;
      }
    }
    lowError = errno;
  }
  int write(const uint8_t *buf, int size) {
    keepReserve(pos + size);
    for (int done = 0; done < size;) {
      const ssize_t w = ::pwrite(fd, buf + done, size_t(size - done), pos + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = w < 0 ? errno : ENOSPC;
        return AVERROR(error);
      }
      done += int(w);
    }
    pos += size;
    if (pos > end) end = pos;
    return size;
  }
  int64_t seek(int64_t offset, int whence) {
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: pos = offset; break;
    case SEEK_CUR: pos += offset; break;
    case SEEK_END: pos = end + offset; break;
    case AVSEEK_SIZE: return end;
    default: return AVERROR(EINVAL);
    }
    return pos;
  }
  // Gives back the space kept past the end; the errno of the close, or 0.
  int close() {
    if (fd < 0) return 0;
    if (allocated > end && ::ftruncate(fd, end + 1) == 0 && ::ftruncate(fd, end) != 0 && error == 0) error = errno;
    const int rc = ::close(fd);
    fd = -1;
    return rc == 0 ? 0 : errno;
  }
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int sinkWrite(void *opaque, const uint8_t *buf, int size) { return static_cast<FileSink *>(opaque)->write(buf, size); }
#else
int sinkWrite(void *opaque, uint8_t *buf, int size) { return static_cast<FileSink *>(opaque)->write(buf, size); }
#endif
int64_t sinkSeek(void *opaque, int64_t offset, int whence) {
  return static_cast<FileSink *>(opaque)->seek(offset, whence);
}

}  // namespace

struct VideoFileWriter::State {
  AVFormatContext *format = nullptr;
  AVCodecContext *codec = nullptr;
  AVStream *stream = nullptr;
  AVFrame *frame = nullptr;  // the picture the next frames show
  AVPacket *packet = nullptr;
  SwsContext *scaler = nullptr;
  FileSink sink;
  Options options;
  int64_t frames = 0;  // ticks of the timeline so far
  bool headerWritten = false;
  bool havePicture = false;
  // The picture changed since the last frame encoded.
  bool pictureChanged = false;
  int64_t lastEncoded = -1;  // tick of the last frame in the file
  int64_t lastKey = -1;      // tick of the last key frame
  int64_t encoded = 0;       // frames in the file

  ~State() {
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format) {
      if (format->pb) {
        av_freep(&format->pb->buffer);
        avio_context_free(&format->pb);
      }
      avformat_free_context(format);
    }
    sink.close();
  }

  // Sends one frame (or the end with nullptr) and writes what comes out.
  bool encode(AVFrame *f, std::string &error) {
    int rc = avcodec_send_frame(codec, f);
    if (rc < 0) {
      error = "encoder refused the frame: " + avError(rc);
      return false;
    }
    for (;;) {
      rc = avcodec_receive_packet(codec, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) {
        error = "encoder failed: " + avError(rc);
        return false;
      }
      if (packet->flags & AV_PKT_FLAG_KEY) lastKey = packet->pts;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      rc = av_interleaved_write_frame(format, packet);
      if (rc < 0) {
        error = "file write failed: " + avError(rc);
        return false;
      }
    }
  }

  // Encodes the picture as the frame of this tick. The key frames keep
  // their spacing in time however few frames lie between them (unless
  // keyDue is false: the held picture closing a file needs none).
  bool encodeAt(int64_t tick, std::string &error, bool keyDue = true) {
    frame->pts = tick;
    const bool key = lastKey < 0 || (keyDue && tick - lastKey >= int64_t(codec->gop_size));
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (!encode(frame, error)) return false;
    pictureChanged = false;
    lastEncoded = tick;
    ++encoded;
    return true;
  }
};

VideoFileWriter::VideoFileWriter() = default;
VideoFileWriter::~VideoFileWriter() {
  std::string ignored;
  if (isOpen()) finish(ignored);
}

// Chroma is taken from every pixel and then filtered down, which is both
// the sharper and (with FFmpeg's vector code for full-width chroma input)
// the faster road for a picture at the video's own size.
int VideoFileWriter::conversionFlags() { return SWS_BILINEAR | SWS_FULL_CHR_H_INP; }

bool VideoFileWriter::isOpen() const { return m_state != nullptr; }
int64_t VideoFileWriter::framesWritten() const { return m_state ? m_state->frames : 0; }
int64_t VideoFileWriter::framesEncoded() const { return m_state ? m_state->encoded : 0; }
int VideoFileWriter::width() const { return m_state ? m_state->codec->width : 0; }
int VideoFileWriter::height() const { return m_state ? m_state->codec->height : 0; }

bool VideoFileWriter::open(const std::string &path, int width, int height, const Options &options, std::string &error) {
  m_state.reset();
  m_systemError = 0;
  // The libraries' own chatter (clipped coefficients and the like) stays out
  // of the recorder's output; errors come back through error.
  static const bool quiet = (av_log_set_level(AV_LOG_ERROR), true);
  (void)quiet;
  width &= ~1;
  height &= ~1;
  if (width < 16 || height < 16 || width > 8192 || height > 8192 || options.fps < 1 || options.fps > 60) {
    error = "unsupported picture " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  auto s = std::make_unique<State>();
  s->options = options;
  int rc = avformat_alloc_output_context2(&s->format, nullptr, "asf", path.c_str());
  if (rc < 0 || !s->format) {
    error = "no ASF muxer: " + avError(rc);
    return false;
  }
  const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_WMV2);
  if (!codec) {
    error = "no WMV2 encoder";
    return false;
  }
  s->stream = avformat_new_stream(s->format, nullptr);
  s->codec = avcodec_alloc_context3(codec);
  s->frame = av_frame_alloc();
  s->packet = av_packet_alloc();
  if (!s->stream || !s->codec || !s->frame || !s->packet) {
    error = "out of memory";
    return false;
  }
  s->codec->width = width;
  s->codec->height = height;
  s->codec->pix_fmt = AV_PIX_FMT_YUV420P;
  s->codec->time_base = AVRational{1, options.fps};
  s->codec->framerate = AVRational{options.fps, 1};
  s->codec->gop_size = options.fps * options.keyFrameSeconds;
  s->codec->max_b_frames = 0;
  s->codec->flags |= AV_CODEC_FLAG_QSCALE;
  s->codec->global_quality = FF_QP2LAMBDA * options.quantiser;
  if (s->format->oformat->flags & AVFMT_GLOBALHEADER) s->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  rc = avcodec_open2(s->codec, codec, nullptr);
  if (rc < 0) {
    error = "encoder not opened: " + avError(rc);
    return false;
  }
  rc = avcodec_parameters_from_context(s->stream->codecpar, s->codec);
  if (rc < 0) {
    error = "stream parameters: " + avError(rc);
    return false;
  }
  s->stream->time_base = s->codec->time_base;
  s->stream->avg_frame_rate = s->codec->framerate;
  s->stream->r_frame_rate = s->codec->framerate;

  s->frame->format = AV_PIX_FMT_YUV420P;
  s->frame->width = width;
  s->frame->height = height;
  rc = av_frame_get_buffer(s->frame, 0);
  if (rc < 0) {
    error = "frame buffer: " + avError(rc);
    return false;
  }
  s->sink.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (s->sink.fd < 0) {
    m_systemError = errno;
    error = "cannot open " + path + ": " + std::strerror(m_systemError);
    return false;
  }
  constexpr int kBufferSize = 64 * 1024;
  auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferSize));
  s->format->pb = buffer ? avio_alloc_context(buffer, kBufferSize, 1, &s->sink, nullptr, sinkWrite, sinkSeek) : nullptr;
  if (!s->format->pb) {
    av_free(buffer);
    error = "out of memory";
    return false;
  }
  s->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Packets reach the file as they are made, so an unfinished file plays.
  s->format->flush_packets = 1;
  rc = avformat_write_header(s->format, nullptr);
  // No room for even the first stretch of video: no file rather than one
  // of a single frame.
  if (rc >= 0 && s->sink.lowError) {
    s->sink.error = s->sink.lowError;
    rc = AVERROR(s->sink.error);
  }
  if (rc < 0) {
    m_systemError = s->sink.error;
    error = "header not written: " + (s->sink.error ? std::string(std::strerror(s->sink.error)) : avError(rc));
    s.reset();
    ::unlink(path.c_str());
    return false;
  }
  s->headerWritten = true;
  m_state = std::move(s);
  return true;
}

bool VideoFileWriter::setPicture(const uint8_t *pixels, int width, int height, int stride, std::string &error) {
  State *s = m_state.get();
  if (!s) {
    error = "not open";
    return false;
  }
  if (pixels == nullptr || width < 1 || height < 1 || stride < width * 4) {
    error = "bad picture";
    return false;
  }
  s->scaler = sws_getCachedContext(s->scaler, width, height, AV_PIX_FMT_BGR0, s->codec->width, s->codec->height,
                                   AV_PIX_FMT_YUV420P, conversionFlags(), nullptr, nullptr, nullptr);
  if (!s->scaler) {
    error = "no scaler";
    return false;
  }
  int rc = av_frame_make_writable(s->frame);
  if (rc < 0) {
    error = "frame not writable: " + avError(rc);
    return false;
  }
  const uint8_t *src[4] = {pixels, nullptr, nullptr, nullptr};
  const int srcStride[4] = {stride, 0, 0, 0};
  sws_scale(s->scaler, src, srcStride, 0, height, s->frame->data, s->frame->linesize);
  s->havePicture = true;
  s->pictureChanged = true;
  return true;
}

bool VideoFileWriter::writeFrame(std::string &error) {
  State *s = m_state.get();
  if (!s || !s->havePicture) {
    error = s ? "no picture yet" : "not open";
    return false;
  }
  // The same picture again within kMaxHeldMs of the last frame adds no
  // frame: the one in the file lasts until the next frame's time.
  const int64_t heldTicks = std::max<int64_t>(1, int64_t(s->options.fps) * kMaxHeldMs / 1000);
  const bool held = !s->pictureChanged && s->lastEncoded >= 0 && s->frames - s->lastEncoded < heldTicks;
  if (!held && !s->encodeAt(s->frames, error)) {
    if (s->sink.error) m_systemError = s->sink.error;
    return false;
  }
  ++s->frames;
  if (s->frames % s->options.fps == 0 && s->format->pb) avio_flush(s->format->pb);
  if (s->sink.error || s->sink.lowError) {
    // The disk is (nearly) full: this frame is in, the file must be finished now.
    m_systemError = s->sink.error ? s->sink.error : s->sink.lowError;
    error = std::strerror(m_systemError);
    return false;
  }
  return true;
}

bool VideoFileWriter::writeFrame(const uint8_t *pixels, int width, int height, int stride, std::string &error) {
  return setPicture(pixels, width, height, stride, error) && writeFrame(error);
}

bool VideoFileWriter::finish(std::string &error) {
  State *s = m_state.get();
  if (!s) return true;
  // The last tick gets its frame, so the file lasts as long as its timeline
  // (not on a disk that failed or is nearly full: the kept space is for the
  // index).
  bool ok = s->lastEncoded < 0 || s->lastEncoded == s->frames - 1 || s->sink.error || s->sink.lowError ||
            s->encodeAt(s->frames - 1, error, false);
  ok = s->encode(nullptr, error) && ok;
  int rc = av_write_trailer(s->format);
  if (rc >= 0 && s->format->pb) {
    avio_flush(s->format->pb);
    if (s->format->pb->error < 0) rc = s->format->pb->error;
  }
  if (rc < 0 && ok) {
    error = "index not written: " + (s->sink.error ? std::string(std::strerror(s->sink.error)) : avError(rc));
    ok = false;
  }
  if (s->sink.error) m_systemError = s->sink.error;
  av_freep(&s->format->pb->buffer);
  avio_context_free(&s->format->pb);
  if (const int e = s->sink.close(); e != 0 && ok) {
    m_systemError = e;
    error = std::string("file not closed: ") + std::strerror(e);
    ok = false;
  }
  m_state.reset();
  return ok;
}
