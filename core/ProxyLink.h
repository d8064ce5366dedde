#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// What a socket lends its proxy connector for one connect: TCP connections
// and I/O that end on their own after a time-out and at once when the
// socket's owner aborts the connect from another thread. Every wait polls
// the socket's wake descriptor beside the connection, so no call here can
// block longer than the time-out, and none outlives an abort.
class ProxyLink {
public:
  ProxyLink(int wakeFd, const std::atomic<bool> &aborted, int timeoutMs)
      : m_wakeFd(wakeFd), m_aborted(aborted), m_timeoutMs(timeoutMs) {}

  // A new TCP connection to host:port (a dotted address or a name); the
  // descriptor (blocking mode) or -1. The caller closes it.
  int dial(const std::string &host, uint16_t port);
  bool sendAll(int fd, const void *data, size_t n);
  // One receive: the byte count, 0 when the peer closed, -1 on a failure, a
  // time-out or an abort.
  long receiveSome(int fd, void *buffer, size_t n);
  // The same, waiting at most waitMs (never longer than the time-out).
  long receiveSomeWithin(int fd, void *buffer, size_t n, int waitMs);
  // What has already arrived, up to n bytes, without waiting: the byte count
  // (0 when nothing is there or the peer closed), -1 on a failure.
  long receiveAvailable(int fd, void *buffer, size_t n);
  // Exactly n bytes, or false.
  bool receiveExact(int fd, void *buffer, size_t n);

  bool aborted() const { return m_aborted.load(); }
  int timeoutMs() const { return m_timeoutMs; }

  // Connects fd to the IPv4 address (network order) within timeoutMs; the
  // wake descriptor (-1: none) ends the wait early. Leaves fd blocking.
  // Returns 0, or the errno of the failure (ETIMEDOUT, ECANCELED, ...).
  static int connectWithin(int fd, uint32_t addressNetOrder, uint16_t port, int timeoutMs, int wakeFd);

private:
  // 1 ready, 0 time-out, -1 abort or failure.
  int waitFor(int fd, short events, int waitMs);
  int m_wakeFd;
  const std::atomic<bool> &m_aborted;
  int m_timeoutMs;
};
