#pragma once

// The always-on daily app log: one time-stamped line per event, from any
// thread. printf-style, UTF-8.
void writeAppLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
