#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Writes a video file in the ASF container with the Windows Media video
// codec libavcodec encodes (WMV2), at a steady frame rate. Pictures are
// 32-bit (bytes B, G, R, unused); a picture of another size than the first
// is scaled to the first one's size. Every second of video is flushed to the
// file, so a recording whose writer dies unfinished still plays up to there.
class VideoFileWriter {
public:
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
  // Appends one frame (the next tick of the steady rate) showing the last
  // picture set; a still screen costs no conversion.
  bool writeFrame(std::string &error);
  // setPicture() and writeFrame() in one.
  bool writeFrame(const uint8_t *pixels, int width, int height, int stride, std::string &error);
  // Drains the encoder, writes the index and closes the file.
  bool finish(std::string &error);
  bool isOpen() const;
  int64_t framesWritten() const;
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
