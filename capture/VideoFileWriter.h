#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Writes a video file in the ASF container with the Windows Media video
// codec libavcodec encodes (WMV2), on a timeline of steady ticks. A tick
// whose picture is the one before adds no frame to the file (ASF gives each
// frame its own time, and the frame before lasts until the next), except
// that a held picture is encoded again once it spans kMaxHeldMs and on the
// last tick: a still screen costs a fraction of the encoding, the file lasts
// as long as the ticks, and a player that seeks by dropping the frames
// before the asked time lands at most that far off. Key frames keep their
// spacing in time. Pictures are
// 32-bit (bytes B, G, R, unused); a picture of another size than the first
// is scaled to the first one's size. Every second of video is flushed to the
// file, so a recording whose writer dies unfinished still plays up to there.
class VideoFileWriter {
public:
  // The longest a held picture goes without a frame.
  static constexpr int kMaxHeldMs = 400;

  struct Options {
    int fps = 10;
    int keyFrameSeconds = 2;
    // Constant quantiser (2 best .. 31 worst).
    int quantiser = 4;
  };

  VideoFileWriter();
  ~VideoFileWriter();
  VideoFileWriter(const VideoFileWriter &) = delete;
  VideoFileWriter &operator=(const VideoFileWriter &) = delete;

  // Opens the file for pictures of this size (rounded down to even); false
  // with error filled when the encoder or the file cannot be set up.
  bool open(const std::string &path, int width, int height, const Options &options, std::string &error);
  // Converts a picture into the one the next frames show. The picture is
  // read once, row by row, and not kept.
  bool setPicture(const uint8_t *pixels, int width, int height, int stride, std::string &error);
  // Appends the next tick of the steady rate, showing the last picture
  // set; a still screen costs no conversion, and mostly no encoding.
  bool writeFrame(std::string &error);
  // setPicture() and writeFrame() in one.
  bool writeFrame(const uint8_t *pixels, int width, int height, int stride, std::string &error);
  // Drains the encoder, writes the index and closes the file.
  bool finish(std::string &error);
  bool isOpen() const;
  // Ticks of the timeline so far.
  int64_t framesWritten() const;
  // Frames in the file so far (at most one a tick).
  int64_t framesEncoded() const;
  int width() const;
  int height() const;
  // The errno behind the last failure of open, writeFrame or finish (0 when
  // none came from the system): ENOSPC, EROFS, EACCES...
  int systemError() const { return m_systemError; }

  // The libswscale flags of the picture's conversion to the encoder's YUV
  // 4:2:0 (for a benchmark's floor that converts the same way).
  static int conversionFlags();

private:
  struct State;
  std::unique_ptr<State> m_state;
  int m_systemError = 0;
};
