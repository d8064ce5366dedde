/*
 * Converts between RgbImage and PNG through libpng's simplified API, in which one png_image struct
 * carries the size, the pixel format and the error text from call to call. Both writers check the
 * picture with validImage and fill the struct with describe; the reader lets libpng fill it from
 * the file header. Failure paths call png_image_free, while a completed write or read releases
 * libpng's state itself.
 */
#include "base/PngFile.h"

#include <png.h>

#include <cstring>

namespace {

// The casts to size_t keep the multiplication from being done in int; a 2 by 3 picture needs 18
// bytes.
bool validImage(const RgbImage &image) {
  return image.width > 0 && image.height > 0 &&
         image.rgb.size() == size_t(image.width) * size_t(image.height) * 3;
}

png_image describe(const RgbImage &image) {
  png_image desc;
  std::memset(&desc, 0, sizeof desc);
  desc.version = PNG_IMAGE_VERSION;
  desc.width = png_uint_32(image.width);
  desc.height = png_uint_32(image.height);
  desc.format = PNG_FORMAT_RGB;
  return desc;
}

}  // namespace

bool writePng(const std::string &path, const RgbImage &image, std::string &error) {
  if (!validImage(image)) {
    error = "no picture to write";
    return false;
  }
  png_image desc = describe(image);
  if (!png_image_write_to_file(&desc, path.c_str(), 0, image.rgb.data(), 0, nullptr)) {
    error = std::string("cannot write ") + path + ": " + desc.message;
    png_image_free(&desc);
    return false;
  }
  return true;
}

std::vector<uint8_t> encodePng(const RgbImage &image) {
  if (!validImage(image)) return {};
  png_image desc = describe(image);
  png_alloc_size_t size = 0;
  // The first call measures, the second writes.
  if (!png_image_write_to_memory(&desc, nullptr, &size, 0, image.rgb.data(), 0, nullptr)) {
    png_image_free(&desc);
    return {};
  }
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&desc, out.data(), &size, 0, image.rgb.data(), 0, nullptr)) {
    png_image_free(&desc);
    return {};
  }
  out.resize(size);
  return out;
}

bool readPng(const std::string &path, RgbImage &image, std::string &error, uint64_t maxPixels) {
  png_image desc;
  std::memset(&desc, 0, sizeof desc);
  desc.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&desc, path.c_str())) {
    error = std::string("cannot read ") + path + ": " + desc.message;
    png_image_free(&desc);
    return false;
  }
  // Tested from the header alone, before the pixel buffer is allocated. By default 8192 by 8192
  // just passes, being exactly 64 * 1024 * 1024.
  if (desc.width == 0 || desc.height == 0 || uint64_t(desc.width) * desc.height > maxPixels) {
    error = "picture size out of range in " + path;
    png_image_free(&desc);
    return false;
  }
  desc.format = PNG_FORMAT_RGB;
  RgbImage out;
  out.width = int(desc.width);
  out.height = int(desc.height);
  out.rgb.resize(size_t(desc.width) * desc.height * 3);
  png_color black{0, 0, 0};
  if (!png_image_finish_read(&desc, &black, out.rgb.data(), 0, nullptr)) {
    error = std::string("cannot decode ") + path + ": " + desc.message;
    png_image_free(&desc);
    return false;
  }
  // Moved only after a full decode, so on failure the caller's image is unchanged.
  image = std::move(out);
  return true;
}
