#include "decoding/JpegDecompressor.h"

// jpeglib.h needs the standard declarations before it.
#include <cstdio>
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <jpeglib.h>


#include "base/Exception.h"

namespace {

// libjpeg's fatal errors return to the frame that called into the library
// through longjmp: the library is C, and no exception may unwind its
// frames. The state it leaves is abandoned and rebuilt by the owner.
struct ErrorManager {
  jpeg_error_mgr pub;  // first: the library sees only this part
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jumpingErrorExit(j_common_ptr cinfo) {
  ErrorManager *err = reinterpret_cast<ErrorManager *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

// Warnings (corrupt data the library can get past) are not printed.
void silentOutputMessage(j_common_ptr) {}

// Creating allocates and may fail too; false then, with the message.
bool createDecompress(jpeg_decompress_struct *cinfo, ErrorManager *err) {
  if (setjmp(err->jump) != 0) return false;
  jpeg_create_decompress(cinfo);
  return true;
}

// What the library part of a decompression ended with.
enum class JpegStep { Done, BadHeader, WrongSize, LibraryMismatch, ReadFailed, LibraryError };

struct JpegJob {
  const uint8_t *data;
  size_t length;
  int32_t width;
  int32_t height;
  uint8_t *out;  // rows of the result, used when rgb is null
  size_t stride;
  uint8_t *rgb;  // 16 rows of width * 3 bytes, or null
  bool bgrx;     // the library writes 32-bit pixels itself
  // Called for each batch of decoded rows (first row, count, row pointers).
  void (*rows)(void *context, int32_t first, int32_t count, JSAMPROW *rows);
  void *context;
};

// Every call into the library of one decompression happens here, below one
// setjmp. No object with a destructor lives in this frame, so a jump back
// skips nothing; the row callback runs between library calls.
JpegStep runLibrary(jpeg_decompress_struct *cinfo, ErrorManager *err, const JpegJob &job) {
  if (setjmp(err->jump) != 0) return JpegStep::LibraryError;
  jpeg_mem_src(cinfo, const_cast<unsigned char *>(job.data), static_cast<unsigned long>(job.length));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return JpegStep::BadHeader;
  if (cinfo->image_width != JDIMENSION(job.width) || cinfo->image_height != JDIMENSION(job.height))
    return JpegStep::WrongSize;
#ifdef JCS_EXTENSIONS
  cinfo->out_color_space = job.bgrx ? JCS_EXT_BGRX : JCS_RGB;
#else
  cinfo->out_color_space = JCS_RGB;
#endif
  // Chroma is widened by repeating its samples rather than by the smooth
  // (triangle) filter: the merged path decodes a full phone screen about an
  // eighth faster, which a moving full-screen picture at 60 frames a second
  // needs, and the difference shows only on the edges of saturated colours.
  cinfo->do_fancy_upsampling = FALSE;
  jpeg_start_decompress(cinfo);
  if (cinfo->output_width != JDIMENSION(job.width) || cinfo->output_height != JDIMENSION(job.height))
    return JpegStep::LibraryMismatch;
  JSAMPROW rows[16];
  while (cinfo->output_scanline < cinfo->output_height) {
    JDIMENSION first = cinfo->output_scanline;
    int n = int(std::min<JDIMENSION>(16, cinfo->output_height - first));
    for (int i = 0; i < n; i++)
      rows[i] = job.rgb != nullptr ? job.rgb + size_t(i) * size_t(job.width) * 3
                                   : job.out + size_t(first + i) * job.stride;
    JDIMENSION got = jpeg_read_scanlines(cinfo, rows, JDIMENSION(n));
    if (got == 0) return JpegStep::ReadFailed;
    job.rows(job.context, int32_t(first), int32_t(got), rows);
  }
  // Everything needed is read; what may follow in the data is not looked at.
  jpeg_abort_decompress(cinfo);
  return JpegStep::Done;
}

}  // namespace

struct JpegDecompressor::Impl {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  bool created = false;

  Impl() { create(); }
  ~Impl() { destroy(); }

  void create() {
    memset(&cinfo, 0, sizeof(cinfo));
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jumpingErrorExit;
    err.pub.output_message = silentOutputMessage;
    err.message[0] = 0;
    if (!createDecompress(&cinfo, &err)) throw Exception(std::string(err.message));
    created = true;
  }
  void destroy() {
    if (created) jpeg_destroy_decompress(&cinfo);
    created = false;
  }
  void renew() {
    destroy();
    create();
  }
};

JpegDecompressor::JpegDecompressor() : m_impl(std::make_unique<Impl>()) {}

JpegDecompressor::~JpegDecompressor() = default;

void JpegDecompressor::decompressRgb(const uint8_t *data, size_t length, int32_t width, int32_t height, uint8_t *out,
                                     size_t stride, size_t outSize) {
  decompress(data, length, width, height, out, stride, outSize, Output::Rgb, nullptr);
}

void JpegDecompressor::decompressXrgb32(const uint8_t *data, size_t length, int32_t width, int32_t height,
                                        uint8_t *out, size_t stride, size_t outSize) {
  decompress(data, length, width, height, out, stride, outSize, Output::Xrgb32, nullptr);
}

void JpegDecompressor::decompressRows(const uint8_t *data, size_t length, int32_t width, int32_t height,
                                      const std::function<void(int32_t, const uint8_t *)> &sink) {
  decompress(data, length, width, height, nullptr, 0, 0, Output::RowsToSink, &sink);
}

void JpegDecompressor::decompress(const uint8_t *data, size_t length, int32_t width, int32_t height, uint8_t *out,
                                  size_t stride, size_t outSize, Output kind,
                                  const std::function<void(int32_t, const uint8_t *)> *sink) {
  if (width < 0 || height < 0) throw Exception(std::string("invalid destination rectangle in jpeg-decompressor"));
  if (data == nullptr || length == 0 || length > 0xffffffffu)
    throw Exception(std::string("incorrect size of buffer in jpeg-decompressor"));
  size_t pixelBytes = kind == Output::Xrgb32 ? 4 : 3;
  if (kind != Output::RowsToSink) {
    size_t rowBytes = size_t(width) * pixelBytes;
    size_t need = height == 0 ? 0 : stride * size_t(height - 1) + rowBytes;
    if (out == nullptr || stride < rowBytes || outSize < need)
      throw Exception(std::string("incorrect size of pixels-buffer in jpeg-decompressor"));
  }

#ifdef JCS_EXTENSIONS
  // Blue, green, red, x in memory is the little-endian pixel red << 16 |
  // green << 8 | blue: the library writes the frame buffer's rows itself.
  const bool direct32 = kind == Output::Xrgb32;
#else
  const bool direct32 = false;
#endif
  std::vector<uint8_t> rgb;
  if (kind == Output::RowsToSink || (kind == Output::Xrgb32 && !direct32)) rgb.resize(size_t(width) * 3 * 16);

  struct Context {
    Output kind;
    bool direct32;
    int32_t width;
    uint8_t *out;
    size_t stride;
    const std::function<void(int32_t, const uint8_t *)> *sink;
  } context{kind, direct32, width, out, stride, sink};

  auto deliver = [](void *c, int32_t first, int32_t count, JSAMPROW *rows) {
    const Context &ctx = *static_cast<const Context *>(c);
    // With the library's 32-bit output the rows are already in place (it
    // writes the fourth byte as 0xff itself): no pass over the pixels.
    if (ctx.direct32) return;
    for (int32_t i = 0; i < count; i++) {
      int32_t y = first + i;
      if (ctx.kind == Output::RowsToSink) {
        (*ctx.sink)(y, rows[i]);
      } else if (ctx.kind == Output::Xrgb32 && !ctx.direct32) {
        uint8_t *d = ctx.out + size_t(y) * ctx.stride;
        const uint8_t *s = rows[i];
        for (int32_t x = 0; x < ctx.width; x++, s += 3, d += 4) {
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
          d[3] = 0xff;  // as the library's own 32-bit output
        }
      }
    }
  };
  const JpegJob job{data,   length, width, height, out, stride, rgb.empty() ? nullptr : rgb.data(), direct32,
                    deliver, &context};

  JpegStep step;
  try {
    step = runLibrary(&m_impl->cinfo, &m_impl->err, job);
  } catch (...) {
    // The row sink threw: the library stopped between two of its calls.
    m_impl->renew();
    throw;
  }
  if (step == JpegStep::Done) return;
  std::string message;
  switch (step) {
  case JpegStep::BadHeader: message = "possible, bad JPEG header"; break;
  case JpegStep::WrongSize: message = "wrong image size"; break;
  case JpegStep::LibraryMismatch: message = "something's wrong with the JPEG library"; break;
  case JpegStep::ReadFailed: message = "error decompressing JPEG data"; break;
  default: message = m_impl->err.message; break;
  }
  m_impl->renew();
  throw Exception(message);
}
