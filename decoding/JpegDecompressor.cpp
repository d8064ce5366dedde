#include "decoding/JpegDecompressor.h"

// jpeglib.h needs the standard declarations before it.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "core/Exception.h"

namespace {

// libjpeg's fatal errors leave the library through a C++ exception: the
// library's state is then abandoned and rebuilt by the owner.
void throwingErrorExit(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  throw Exception(std::string(message));
}

// Warnings (corrupt data the library can get past) are not printed.
void silentOutputMessage(j_common_ptr) {}

}  // namespace

struct JpegDecompressor::Impl {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  bool created = false;

  Impl() { create(); }
  ~Impl() { destroy(); }

  void create() {
    memset(&cinfo, 0, sizeof(cinfo));
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = throwingErrorExit;
    err.output_message = silentOutputMessage;
    jpeg_create_decompress(&cinfo);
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

  jpeg_decompress_struct *cinfo = &m_impl->cinfo;
  try {
    jpeg_mem_src(cinfo, const_cast<unsigned char *>(data), static_cast<unsigned long>(length));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) throw Exception(std::string("possible, bad JPEG header"));
    if (cinfo->image_width != JDIMENSION(width) || cinfo->image_height != JDIMENSION(height))
      throw Exception(std::string("wrong image size"));
#ifdef JCS_EXTENSIONS
    // Blue, green, red, x in memory is the little-endian pixel red << 16 |
    // green << 8 | blue: the library writes the frame buffer's rows itself.
    cinfo->out_color_space = kind == Output::Xrgb32 ? JCS_EXT_BGRX : JCS_RGB;
    const bool direct32 = kind == Output::Xrgb32;
#else
    cinfo->out_color_space = JCS_RGB;
    const bool direct32 = false;
#endif
    jpeg_start_decompress(cinfo);
    if (cinfo->output_width != JDIMENSION(width) || cinfo->output_height != JDIMENSION(height))
      throw Exception(std::string("something's wrong with the JPEG library"));

    std::vector<uint8_t> rgb;
    if (kind == Output::RowsToSink || (kind == Output::Xrgb32 && !direct32)) rgb.resize(size_t(width) * 3 * 16);
    JSAMPROW rows[16];
    while (cinfo->output_scanline < cinfo->output_height) {
      JDIMENSION first = cinfo->output_scanline;
      int n = int(std::min<JDIMENSION>(16, cinfo->output_height - first));
      for (int i = 0; i < n; i++) {
        if (!rgb.empty())
          rows[i] = rgb.data() + size_t(i) * width * 3;
        else
          rows[i] = out + size_t(first + i) * stride;
      }
      JDIMENSION got = jpeg_read_scanlines(cinfo, rows, JDIMENSION(n));
      if (got == 0) throw Exception(std::string("error decompressing JPEG data"));
      for (JDIMENSION i = 0; i < got; i++) {
        int32_t y = int32_t(first + i);
        if (kind == Output::RowsToSink) {
          (*sink)(y, rows[i]);
        } else if (kind == Output::Xrgb32 && !direct32) {
          uint8_t *d = out + size_t(y) * stride;
          const uint8_t *s = rows[i];
          for (int32_t x = 0; x < width; x++, s += 3, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 0;
          }
        } else if (kind == Output::Xrgb32) {
          // The library leaves the fourth byte undefined; our pixels keep it 0.
          // Rows of 32-bit pixels are 4-byte aligned (frame-buffer rows).
          uint32_t *d = reinterpret_cast<uint32_t *>(out + size_t(y) * stride);
          for (int32_t x = 0; x < width; x++) d[x] &= 0x00ffffffu;
        }
      }
    }
    // Everything needed is read; what may follow in the data is not looked at.
    jpeg_abort_decompress(cinfo);
  } catch (...) {
    m_impl->renew();
    throw;
  }
}
