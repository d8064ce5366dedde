/*
 * Turns printf-style arguments and errno values into message text, and builds the exceptions that
 * carry it. formatString hands its arguments to formatStringV, and the system error texts are put
 * together with it. SystemException's constructors meet in build, which sets the code, the system
 * text and the message together.
 */
#include "base/Exception.h"

#include <cerrno>
#include <cstring>
#include <vector>

std::string formatStringV(const char *format, va_list args) {
  char fixed[1025];
  va_list copy;
  // The first vsnprintf uses up the list it is given, so it gets a copy and args stays fresh for a
  // second pass.
  va_copy(copy, args);
  int n = vsnprintf(fixed, sizeof(fixed), format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // n leaves out the terminator: 1024 characters still fit the fixed buffer, 1025 need the heap
  // pass.
  if (n < static_cast<int>(sizeof(fixed))) return std::string(fixed, static_cast<size_t>(n));
  std::vector<char> heap(static_cast<size_t>(n) + 1);
  vsnprintf(heap.data(), heap.size(), format, args);
  return std::string(heap.data(), static_cast<size_t>(n));
}

std::string formatString(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = formatStringV(format, args);
  va_end(args);
  return s;
}

std::string lastSystemErrorText() {
  int code = errno;
  const char *text = strerror(code);
  if (text == nullptr || *text == 0)
    return formatString("<<Cannot get text error describing>> (%u)", static_cast<unsigned>(code));
  return formatString("%s (%u)", text, static_cast<unsigned>(code));
}

Exception::Exception() : std::runtime_error(std::string()) {}

Exception::Exception(const std::string &message) : std::runtime_error(message), m_message(message) {}


SocketException::SocketException() : m_code(errno) {
  m_message = strerror(m_code);
}

SystemException::SystemException() { build(std::string(), errno); }

SystemException::SystemException(const std::string &text) { build(text, errno); }

SystemException::SystemException(const std::string &text, int code) { build(text, code); }

// With text "open" and code 2 the message becomes "open (system error: No such file or directory
// (error code 2))"; with no text it is the system text alone.
void SystemException::build(const std::string &text, int code) {
  m_errorCode = code;
  if (code == 0 && text.empty()) {
    m_message = "Thrown a system exception but the program cannot identify the corresponding system error.";
    return;
  }
  std::string sys;
  const char *raw = code != 0 ? strerror(code) : nullptr;
  if (raw != nullptr && *raw != 0) {
    for (const char *p = raw; *p; ++p)
      if (*p != '\r' && *p != '\n' && *p != '\t') sys.push_back(*p);
    if (!sys.empty() && sys.back() == '.') sys.pop_back();
    m_systemText = formatString("%s (error code %d)", sys.c_str(), code);
  } else {
    m_systemText = formatString("Error code %d", code);
  }
  m_message = text.empty() ? m_systemText : formatString("%s (system error: %s)", text.c_str(), m_systemText.c_str());
}
