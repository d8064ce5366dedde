#pragma once

#include <cstdint>
#include <string>

// Texts of the file-transfer panel that are pure arithmetic.
namespace ftpanel {

// ceil(bytes / 1024) with a "," every three digits, then "KB".
std::string sizeText(uint64_t bytes);
// Tenths of 2^30 bytes, truncated: "0.5", "12.3".
std::string gigabytesText(uint64_t bytes);
// The side's status line: text 50061, free, "GB / ", text 50062, total, "GB / ".
std::string spaceLine(uint64_t freeBytes, uint64_t totalBytes);
// "%d-%02d-%02d %02d:%02d:%02d" in local time.
std::string timeText(int64_t unixSeconds);
// The leading integer of a progress text ("37%|" -> 37), clamped to 0..100.
int progressPercent(const std::string &status);
inline bool isProgressText(const std::string &s) { return !s.empty() && s.back() == '|'; }

}  // namespace ftpanel
