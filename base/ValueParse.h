#pragma once

#include <climits>
#include <string>

namespace valueparse {

// Integer text the way the C library's _wtoi reads it: optional leading
// blanks, an optional sign, then decimal digits up to the first other
// character; 0 when there are none. Out-of-range values saturate at
// INT_MIN/INT_MAX instead of overflowing.
inline int wtoi(const std::string &text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace valueparse
