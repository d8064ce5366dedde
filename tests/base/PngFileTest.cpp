/*
 * Checks that pictures encoded in memory, by encodePng or by the simulator's gradient maker, come
 * back from readPng with the right size and pixels, and that bad input is refused. Each picture
 * travels through a temporary file that lives as long as its TempFile object.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/PngFile.h"
#include "sim/mobile/PngImage.h"

namespace {

struct TempFile {
  std::string path;
  // mkstemp creates the file and fills in the X characters of name in place, so the path may be
  // copied only afterwards. The descriptor is not needed, because write() opens the file again by
  // path.
  TempFile() {
    char name[] = "/tmp/tirv-png-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path = name;
  }
  ~TempFile() { std::remove(path.c_str()); }
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before readPng opens it.
  void write(const std::vector<uint8_t> &bytes) const {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  }
};

uint32_t pixel(const RgbImage &image, int x, int y) {
  // Rows are packed without padding, three bytes a pixel: in a picture 3 wide, (2, 2) starts at
  // byte (2 * 3 + 2) * 3 = 24.
  const uint8_t *p = &image.rgb[(size_t(y) * image.width + x) * 3];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

}  // namespace

TEST(PngFile, InMemoryPictureDecodesToTheSamePixels) {
  RgbImage image;
  image.width = 5;
  image.height = 4;
  // The values wrap at 256 (i = 20 gives 260, stored as 4), so neighbouring bytes differ and a
  // shifted row or swapped channel shows.
  for (int i = 0; i < 5 * 4 * 3; ++i) image.rgb.push_back(uint8_t(i * 13));
  TempFile file;
  file.write(encodePng(image));
  RgbImage back;
  std::string error;
  ASSERT_TRUE(readPng(file.path, back, error)) << error;
  EXPECT_EQ(back.width, 5);
  EXPECT_EQ(back.height, 4);
  EXPECT_EQ(back.rgb, image.rgb);
}

TEST(PngFile, SimulatedDevicePicturesAreRealGradients) {
  TempFile file;
  file.write(simpng::makeGradientPng(3, 5, 0x102030, 0x506070));
  RgbImage back;
  std::string error;
  ASSERT_TRUE(readPng(file.path, back, error)) << error;
  ASSERT_EQ(back.width, 3);
  ASSERT_EQ(back.height, 5);
  EXPECT_EQ(pixel(back, 0, 0), 0x102030u);
  // Row 2 of rows 0 to 4 is halfway: red is 0x10 + (0x50 - 0x10) * 2 / 4 = 0x30.
  EXPECT_EQ(pixel(back, 2, 2), 0x304050u);
  EXPECT_EQ(pixel(back, 1, 4), 0x506070u);
}

TEST(PngFile, UnreadableFilesAreRefusedWithAReason) {
  RgbImage image;
  image.width = 2;
  image.height = 2;
  image.rgb.assign(12, 0x7F);
  std::vector<uint8_t> png = encodePng(image);
  // The cuts below take begin() + 20 and end() - 16, which are valid iterators only when the file
  // is long enough.
  ASSERT_GT(png.size(), 20u);
  const std::vector<std::vector<uint8_t>> bad = {
      {},                                                  // empty
      {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'},       // not a picture
      std::vector<uint8_t>(png.begin(), png.begin() + 20),  // cut in its header
      std::vector<uint8_t>(png.begin(), png.end() - 16),   // cut in its data
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    TempFile file;
    file.write(bad[i]);
    RgbImage back;
    std::string error;
    EXPECT_FALSE(readPng(file.path, back, error)) << "case " << i;
    EXPECT_FALSE(error.empty()) << "case " << i;
  }
  RgbImage back;
  std::string error;
  EXPECT_FALSE(readPng("/nonexistent/dir/x.png", back, error));
  EXPECT_FALSE(writePng("/nonexistent/dir/x.png", image, error));
  EXPECT_FALSE(writePng("/tmp/never-written.png", RgbImage{}, error));
}
