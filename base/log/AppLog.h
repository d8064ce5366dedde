#pragma once

#include <functional>
#include <string>

// The always-on daily app log: one time-stamped line per event, from any
// thread. printf-style, UTF-8.
void writeAppLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The log is on from the start; off drops every line (fuzzing, benchmarks).
void setAppLogEnabled(bool enabled);

// Path of the app-log file of this process (the file is named after the day
// of the first line and kept for the life of the process).
std::string appLogFilePath();

// Receives every message text (without the time stamp) after it was written.
// For the headless runner and tests; pass an empty function to stop.
void setAppLogObserver(std::function<void(const std::string &message)> observer);

// A secret (ticket, token, password) as it may appear in a log: its first
// four characters and "****".
std::string maskedSecret(const std::string &secret);
