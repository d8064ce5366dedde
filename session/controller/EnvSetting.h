#pragma once

#include <cstdlib>

// A number of milliseconds from the environment (tests shorten waits this
// way); fallback when unset, unreadable or beyond a day.
inline int envMilliseconds(const char *name, int fallback) {
  const char *v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char *end = nullptr;
  const long ms = std::strtol(v, &end, 10);
  if (end == v || ms < 0 || ms > 24L * 3600 * 1000) return fallback;
  return static_cast<int>(ms);
}
