/*
 * Converts frame buffers to RGB images and moves such images to and from PNG files, using zlib for
 * compression and checksums. Writing builds the whole file in memory, as signature, header, one
 * compressed data chunk and end chunk, before the output file is opened. Reading goes the other
 * way: it gathers the data chunks, inflates them in one go and undoes the row filters. Both report
 * failure by returning false with a reason in error.
 */
#include "app/probe/PngWriter.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "decoding/FrameBuffer.h"

namespace {

// Starts at the highest byte, so the first byte in memory ends up lowest: the bytes 34 12 (hex)
// give 0x1234.
uint32_t readLe(const uint8_t *p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Expects max to be a run of one bits, since it is the mask as well as the divisor. For max 31, 31
// gives 255 and 16 gives 131. A max of 0 would divide by zero, and a shift of 32 or more is
// undefined in C++, so both yield 0.
uint8_t scale(uint32_t pixel, uint16_t shift, uint16_t max) {
  if (max == 0) return 0;
  uint32_t c = (shift < 32 ? pixel >> shift : 0) & max;
  return uint8_t(c * 255 / max);
}

void putU32(std::vector<uint8_t> &out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// The length field counts the data alone, while the checksum covers the type and the data. That is
// why start is taken after the length has been written and the CRC runs over n + 4 bytes.
void chunk(std::vector<uint8_t> &out, const char *type, const uint8_t *data, size_t n) {
  putU32(out, uint32_t(n));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + n);
  uLong crc = crc32(0L, out.data() + start, uInt(n + 4));
  putU32(out, uint32_t(crc));
}

uint32_t getU32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

// The image stays 0 x 0 when the buffer can't be converted; writePng() refuses such an image, so a
// caller may pass the result straight on.
RgbImage frameBufferToRgb(const FrameBuffer &fb) {
  RgbImage img;
  Dimension d = fb.getDimension();
  PixelFormat pf = fb.getPixelFormat();
  int bpp = fb.bytesPerPixel();
  if (d.isEmpty() || (bpp != 1 && bpp != 2 && bpp != 4) || fb.getBuffer() == nullptr) return img;
  img.width = d.width;
  img.height = d.height;
  img.rgb.resize(size_t(d.width) * d.height * 3);
  uint8_t *out = img.rgb.data();
  for (int y = 0; y < d.height; ++y) {
    const uint8_t *row = static_cast<const uint8_t *>(fb.pixelAt(0, y));
    for (int x = 0; x < d.width; ++x) {
      uint32_t pixel = readLe(row + size_t(x) * bpp, bpp);
      *out++ = scale(pixel, pf.redShift, pf.redMax);
      *out++ = scale(pixel, pf.greenShift, pf.greenMax);
      *out++ = scale(pixel, pf.blueShift, pf.blueMax);
    }
  }
  return img;
}

bool writePng(const std::string &path, const RgbImage &image, std::string &error) {
  // The size check guarantees that the row pointers below stay inside the pixel data.
  if (image.width <= 0 || image.height <= 0 || image.rgb.size() != size_t(image.width) * image.height * 3) {
    error = "no picture to write";
    return false;
  }
  size_t rowBytes = size_t(image.width) * 3;
  std::vector<uint8_t> raw;
  // Each row carries one filter byte in front: an image 2 pixels wide takes 7 bytes per row.
  raw.reserve((rowBytes + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    raw.push_back(0);  // filter: none
    const uint8_t *row = image.rgb.data() + rowBytes * y;
    raw.insert(raw.end(), row, row + rowBytes);
  }
  // packedSize goes in as the room available and comes back as the bytes used. The vector keeps
  // its larger size, so the IDAT chunk must be written with packedSize and not with packed.size().
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 6) != Z_OK) {
    error = "compression failed";
    return false;
  }
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  putU32(ihdr, uint32_t(image.width));
  putU32(ihdr, uint32_t(image.height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter method, no interlace
  chunk(png, "IHDR", ihdr.data(), ihdr.size());
  chunk(png, "IDAT", packed.data(), packedSize);
  chunk(png, "IEND", nullptr, 0);

  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  if (std::fwrite(png.data(), 1, png.size(), f.get()) != png.size()) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

bool readPng(const std::string &path, RgbImage &image, std::string &error) {
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> file;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f.get())) > 0) file.insert(file.end(), buf, buf + n);
  if (file.size() < 8 || std::memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8) != 0) {
    error = "not a PNG file";
    return false;
  }
  uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<uint8_t> packed;
  size_t pos = 8;
  // A chunk takes 12 bytes besides its data: length, type and checksum, 4 each. The length is
  // compared by subtraction, which can't overflow after the loop condition, and a chunk running
  // past the end of the file ends the walk.
  while (pos + 12 <= file.size()) {
    uint32_t len = getU32(&file[pos]);
    if (len > file.size() - pos - 12) break;
    const uint8_t *type = &file[pos + 4];
    const uint8_t *data = &file[pos + 8];
    if (std::memcmp(type, "IHDR", 4) == 0 && len >= 13) {
      width = getU32(data);
      height = getU32(data + 4);
      // Accepts 8 bits per component, colour type 2 (RGB) or 6 (RGBA), and no interlacing; the row
      // decoding below handles nothing else.
      if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[12] != 0) {
        error = "unsupported PNG layout";
        return false;
      }
      channels = data[9] == 2 ? 3 : 4;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      // PNG allows the compressed stream to be split over several IDAT chunks at any byte, so the
      // parts are joined before inflating.
      packed.insert(packed.end(), data, data + len);
    }
    pos += 12 + size_t(len);
  }
  // channels is still 0 when no header chunk was found. The size limits keep the buffer computed
  // next within bounds.
  if (channels == 0 || width == 0 || height == 0 || width > 32767 || height > 32767) {
    error = "bad PNG header";
    return false;
  }
  size_t stride = size_t(width) * channels;
  std::vector<uint8_t> raw((stride + 1) * height);
  uLongf rawSize = uLongf(raw.size());
  // The inflated data must fill exactly one filter byte plus one stride per row; a shorter result
  // is refused as well.
  if (uncompress(raw.data(), &rawSize, packed.data(), uLong(packed.size())) != Z_OK || rawSize != raw.size()) {
    error = "bad PNG data";
    return false;
  }
  // PNG filters treat the row above the first one as zeros, hence the cleared prev.
  std::vector<uint8_t> prev(stride, 0), cur(stride);
  image.width = int(width);
  image.height = int(height);
  image.rgb.assign(size_t(width) * height * 3, 0);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *in = &raw[(stride + 1) * y];
    uint8_t filter = in[0];
    for (size_t i = 0; i < stride; ++i) {
      // a is the same component one pixel to the left, b the one above and c the one above left; a
      // and c count as 0 for the first pixel of a row.
      int a = i >= size_t(channels) ? cur[i - channels] : 0;
      int b = prev[i];
      int c = i >= size_t(channels) ? prev[i - channels] : 0;
      int x = in[1 + i];
      switch (filter) {
        case 0: break;
        case 1: x += a; break;
        case 2: x += b; break;
        case 3: x += (a + b) / 2; break;
        case 4: {
          // The Paeth filter takes the neighbour closest to a + b - c, with ties going to a, then
          // b. For a = 10, b = 20, c = 15 the estimate is 15, so c is added.
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          x += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default:
          error = "bad PNG filter";
          return false;
      }
      // Filter sums wrap at 256: a stored 250 with 10 added gives 4.
      cur[i] = uint8_t(x);
    }
    // Copies three bytes of each pixel, which drops the alpha of an RGBA file.
    for (uint32_t px = 0; px < width; ++px)
      std::memcpy(&image.rgb[(size_t(y) * width + px) * 3], &cur[size_t(px) * channels], 3);
    std::swap(prev, cur);
  }
  return true;
}
