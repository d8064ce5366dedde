#pragma once

#include <cstdarg>
#include <stdexcept>
#include <string>

// printf-style formatting into a std::string of exactly the needed size.
std::string formatString(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string formatStringV(const char *format, va_list args);

// Error model of the core. Messages are UTF-8 text; the format constructors
// behave like printf. A std::runtime_error, so one catch of std::exception
// covers these and the library's errors alike; what() is the message.
class Exception : public std::runtime_error {
public:
  Exception();
  explicit Exception(const std::string &message);
  // A plain message, taken literally.
  explicit Exception(const char *message) : Exception(std::string(message ? message : "")) {}
  // printf-style; a template so that derived classes can inherit it (gcc
  // cannot inherit a C variadic constructor).
  template <class A, class... Rest>
  Exception(const char *format, A first, Rest... rest) : Exception(formatString(format, first, rest...)) {}
  ~Exception() override = default;

  // Subclasses may set the message after construction, so it is kept here
  // rather than in the base.
  const char *what() const noexcept override { return m_message.c_str(); }
  const char *getMessage() const { return m_message.c_str(); }
  const std::string &message() const { return m_message; }

protected:
  void setMessage(const std::string &message) { m_message = message; }
  std::string m_message;
};

class IOException : public Exception {
public:
  using Exception::Exception;
};

class EOFException : public IOException {
public:
  EOFException() : IOException(std::string("End of file reached")) {}
  using IOException::IOException;
};

class SocketException : public Exception {
public:
  // Made from the last socket error (errno): keeps the code, message is the
  // system's text for it.
  SocketException();
  SocketException(int code, const std::string &message) : Exception(message), m_code(code) {}
  explicit SocketException(const std::string &message) : Exception(message), m_code(0) {}
  int code() const { return m_code; }

private:
  int m_code;
};

class AuthException : public Exception {
public:
  AuthException(const std::string &message, int reason = 0) : Exception(message), m_reason(reason) {}
  int reason() const { return m_reason; }

private:
  int m_reason;
};

class ZLibException : public Exception {
public:
  using Exception::Exception;
};

class SystemException : public Exception {
public:
  // From the last system error (errno) or a given code, with an optional
  // caller text.
  SystemException();
  explicit SystemException(const std::string &text);
  SystemException(const std::string &text, int code);
  int errorCode() const { return m_errorCode; }
  const std::string &systemText() const { return m_systemText; }

private:
  void build(const std::string &text, int code);
  int m_errorCode = 0;
  std::string m_systemText;
};

// "%s (%u)" of the last system error, or "<<Cannot get text error describing>> (%u)".
std::string lastSystemErrorText();
