/*
 * Turns raw numbers into panel texts and reads a percentage back out of a status, keeping no state
 * between calls.
 */
#include "filetransfer/panel/FtPanelText.h"

#include <cstdlib>
#include <ctime>

#include "resources/strings/StringTable.h"

namespace ftpanel {

std::string sizeText(uint64_t bytes) {
  // Rounds up without adding to bytes first, which could overflow: 1025 gives 2, 0 stays 0.
  uint64_t kb = bytes / 1024 + (bytes % 1024 ? 1 : 0);
  std::string digits = std::to_string(kb), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // For "1234567" commas go before indexes 1 and 4, where 6 and 3 digits remain: "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out + "KB";
}

std::string gigabytesText(uint64_t bytes) {
  // bytes * 10 / 2^30, truncated, without overflow.
  uint64_t tenths = (bytes >> 30) * 10 + ((bytes & ((uint64_t(1) << 30) - 1)) * 10 >> 30);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string spaceLine(uint64_t freeBytes, uint64_t totalBytes) {
  return loadString(50061) + gigabytesText(freeBytes) + "GB / " + loadString(50062) + gigabytesText(totalBytes) +
         "GB / ";
}

std::string timeText(int64_t unixSeconds) {
  time_t t = time_t(unixSeconds);
  struct tm tm {};
  char buf[40] = "";
  // A time that cannot be converted gives an empty text.
  if (!localtime_r(&t, &tm)) return "";
  snprintf(buf, sizeof(buf), "%d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min, tm.tm_sec);
  return buf;
}

int progressPercent(const std::string &status) {
  int v = std::atoi(status.c_str());
  return v < 0 ? 0 : v > 100 ? 100 : v;
}

}  // namespace ftpanel
