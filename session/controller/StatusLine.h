#pragma once

#include <cstdint>
#include <string>

// The text of the main window's status line and elapsed-time label.
namespace statusline {

// Whole kilobytes below 1024 as "%d KB", else "%.2f MB".
std::string formatTraffic(uint64_t bytes);
// "[Sent] %s [Recieved] %s"
std::string trafficText(uint64_t sentBytes, uint64_t receivedBytes);

struct Fields {
  uint64_t sentBytes = 0;
  uint64_t receivedBytes = 0;
  std::string viaGateway;      // text 522
  int width = 0;
  int height = 0;
  std::string colourDepth;     // texts 533..537
  std::string recordingState;  // text 1324 or 1325, empty when not recording
  int zoomPercent = 0;
  std::string autoText;        // text 274
};

// "%s | %s | %s | %s%s | %s"
std::string build(const Fields &f);

// "%H:%M:%S" of the time since the start (hours within the day).
std::string formatElapsed(int64_t seconds);

}  // namespace statusline
