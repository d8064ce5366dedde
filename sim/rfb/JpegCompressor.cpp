/*
 * Compresses a rectangle of a 32-bit picture with libjpeg and appends the result to a byte vector.
 * compressJpeg owns the row buffer and the output memory, while compressInto drives the library. A
 * library error reaches onError, which jumps back into compressInto, so it ends as a false result
 * instead of libjpeg's default exit of the process.
 */
#include "sim/rfb/JpegCompressor.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace simrfb {

int jpegQualityForLevel(int level) {
  static const int table[10] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 95};
  if (level < 0) level = 0;
  // Levels outside the table take the nearest end, so 12 gives 95.
  if (level > 9) level = 9;
  return table[level];
}

namespace {

struct ErrorManager {
  // Must stay the first member: onError casts the library's pointer to it back to the whole
  // ErrorManager.
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void onError(j_common_ptr cinfo) {
  auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
  longjmp(err->jump, 1);
}

// Drops warnings and trace messages, which libjpeg would otherwise print to stderr.
void silent(j_common_ptr, int) {}

// Plain C state only between setjmp and longjmp: nothing with a destructor
// lives in the frame that longjmp leaves.
bool compressInto(const Image &image, const Rect &r, int quality, unsigned char **mem, unsigned long *size,
                  unsigned char *row) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onError;
  err.pub.emit_message = silent;
  // Returns 0 when first called and 1 when onError jumps here.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // With *mem null the library allocates the output with malloc and enlarges it as needed; the
  // caller frees it.
  jpeg_mem_dest(&cinfo, mem, size);
  cinfo.image_width = static_cast<JDIMENSION>(r.w);
  cinfo.image_height = static_cast<JDIMENSION>(r.h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline, which is counted from the top of the rectangle,
  // hence the added r.y.
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint32_t *src = image.row(r.y + static_cast<int>(cinfo.next_scanline)) + r.x;
    for (int x = 0; x < r.w; ++x) {
      // Unpacks a word into R, G, B order: 0x00336699 becomes 33 66 99.
      row[3 * x] = static_cast<unsigned char>(src[x] >> 16);
      row[3 * x + 1] = static_cast<unsigned char>(src[x] >> 8);
      row[3 * x + 2] = static_cast<unsigned char>(src[x]);
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

bool compressJpeg(const Image &image, const Rect &r, int quality, Bytes &out) {
  if (r.empty()) return false;
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  unsigned char *mem = nullptr;
  unsigned long size = 0;
  auto *row = static_cast<unsigned char *>(std::malloc(size_t(r.w) * 3));
  if (!row) return false;
  bool ok = compressInto(image, r, quality, &mem, &size, row);
  std::free(row);
  // `out` is touched only after complete success, so a failure midway leaves no partial JPEG in
  // it.
  if (ok && mem) out.insert(out.end(), mem, mem + size);
  std::free(mem);
  return ok && size > 0;
}

}  // namespace simrfb
