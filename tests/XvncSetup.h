#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

// Helpers for tests that run Debian's Xvnc next to the rest of the suite.
// Under a parallel run a port taken with bind(0) and let go can be handed
// to another test's listener before Xvnc binds it: Xvnc then exits, and a
// test that only checks the port opens talks to the wrong peer and waits
// for ever. So the port comes from outside the kernel's ephemeral range,
// and the server counts as up only once it greets as an RFB server.
namespace xvnctest {

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A display number nobody holds, spread by process so that parallel tests
// rarely race for the same one.
inline int freeDisplay() {
  for (int i = 0; i < 160; ++i) {
    const int n = 40 + (int(::getpid()) + i) % 160;
    struct stat st;
    if (stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) != 0 &&
        stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) != 0)
      return n;
  }
  return -1;
}

// A free loopback port below the ephemeral range (no socket bound to port 0
// is ever given one of these).
inline uint16_t quietPort() {
  for (int i = 0; i < 200; ++i) {
    const uint16_t port = uint16_t(20000 + (int(::getpid()) * 31 + i * 101) % 10000);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    const sockaddr_in a = loopback(port);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

// Whether the port's listener sends an RFB version greeting within the
// time given, retried while nothing listens yet.
inline bool greetsAsRfbServer(uint16_t port, std::chrono::milliseconds within) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) == 0) {
      char greeting[12] = {};
      size_t got = 0;
      while (got < sizeof(greeting)) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
        const ssize_t r = ::recv(fd, greeting + got, sizeof(greeting) - got, 0);
        if (r <= 0) break;
        got += size_t(r);
      }
      ::close(fd);
      // Something else holds the port when it answers otherwise or not at all.
      return got == sizeof(greeting) && std::memcmp(greeting, "RFB 003.", 8) == 0;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace xvnctest
