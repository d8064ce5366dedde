#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace logio {

// Writes all n bytes to fd, retrying short writes and interruptions; false
// on a write error.
inline bool writeAll(int fd, const void *data, size_t n) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t r = ::write(fd, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace logio
