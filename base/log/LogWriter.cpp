/*
 * Formats printf-style messages and passes them to a FileLogger, with one entry method per level;
 * without a logger they are dropped.
 */
#include "base/log/LogWriter.h"

#include "base/Exception.h"
#include "base/log/FileLogger.h"

void LogWriter::vprint(int level, const char *fmt, va_list args) {
  // Asking first spares the formatting of lines that would be dropped.
  if (m_logger == nullptr || !m_logger->acceptsLevel(level)) return;
  m_logger->print(level, formatStringV(fmt, args));
}

#define TIRV_LOG_ENTRY(name, level)          \
  void LogWriter::name(const char *fmt, ...) { \
    va_list args;                              \
    va_start(args, fmt);                       \
    vprint(level, fmt, args);                  \
    va_end(args);                              \
  }
// Levels 7 and 8 have no entry; trace needs verbosity 9.
TIRV_LOG_ENTRY(interror, 0)
TIRV_LOG_ENTRY(error, 1)
TIRV_LOG_ENTRY(warning, 2)
TIRV_LOG_ENTRY(message, 3)
TIRV_LOG_ENTRY(info, 4)
TIRV_LOG_ENTRY(detail, 5)
TIRV_LOG_ENTRY(debug, 6)
TIRV_LOG_ENTRY(trace, 9)
#undef TIRV_LOG_ENTRY
