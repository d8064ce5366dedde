#pragma once

#include <cstdarg>

class FileLogger;

// Leveled log front: one entry per verbosity level. Each asks the logger
// whether it takes the level, then formats and hands the line over. Without
// a logger everything is dropped.
class LogWriter {
public:
  explicit LogWriter(FileLogger *logger = nullptr) : m_logger(logger) {}

  void interror(const char *fmt, ...) __attribute__((format(printf, 2, 3)));  // level 0
  void error(const char *fmt, ...) __attribute__((format(printf, 2, 3)));     // level 1
  void warning(const char *fmt, ...) __attribute__((format(printf, 2, 3)));   // level 2
  void message(const char *fmt, ...) __attribute__((format(printf, 2, 3)));   // level 3
  void info(const char *fmt, ...) __attribute__((format(printf, 2, 3)));      // level 4
  void detail(const char *fmt, ...) __attribute__((format(printf, 2, 3)));    // level 5
  void debug(const char *fmt, ...) __attribute__((format(printf, 2, 3)));     // level 6
  void trace(const char *fmt, ...) __attribute__((format(printf, 2, 3)));     // level 9

  FileLogger *logger() const { return m_logger; }

private:
  void vprint(int level, const char *fmt, va_list args);
  FileLogger *m_logger;
};
