/*
 * Formats traffic, picture size, zoom and elapsed time as display text. build joins the parts,
 * taking the first from trafficText, which runs each direction through formatTraffic.
 */
#include "session/controller/StatusLine.h"

#include <cstdio>

namespace statusline {

std::string formatTraffic(uint64_t bytes) {
  // The remainder is dropped before the unit is chosen: 1048575 bytes show as "1023 KB", 1048576
  // as "1.00 MB".
  const uint64_t kb = bytes / 1024;
  char buf[64];
  if (kb < 1024)
    std::snprintf(buf, sizeof buf, "%d KB", static_cast<int>(kb));
  else
    std::snprintf(buf, sizeof buf, "%.2f MB", double(kb) / 1024.0);
  return buf;
}

std::string trafficText(uint64_t sentBytes, uint64_t receivedBytes) {
  return "[Sent] " + formatTraffic(sentBytes) + " [Recieved] " + formatTraffic(receivedBytes);
}

std::string build(const Fields &f) {
  char size[48];
  std::snprintf(size, sizeof size, "%d X %d", f.width, f.height);
  std::string zoom;
  // Zoom 0 means automatic, so its text replaces the percentage.
  if (f.zoomPercent == 0) {
    zoom = f.autoText;
  } else {
    char z[16];
    std::snprintf(z, sizeof z, "%d%%", f.zoomPercent);
    zoom = z;
  }
  std::string recording = f.recordingState.empty() ? std::string() : " | " + f.recordingState;
  return trafficText(f.sentBytes, f.receivedBytes) + " | " + f.viaGateway + " | " + size + " | " + f.colourDepth +
         recording + " | " + zoom;
}

std::string formatElapsed(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char buf[16];
  // Full days are dropped: 90061 seconds, or 25:01:01, show as "01:01:01".
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>((seconds / 3600) % 24),
                static_cast<int>((seconds / 60) % 60), static_cast<int>(seconds % 60));
  return buf;
}

}  // namespace statusline
