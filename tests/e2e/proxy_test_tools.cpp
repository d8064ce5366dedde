// Small helpers of the proxy session tests:
//   proxy_test_tools encipher TEXT      prints the stored-value form of TEXT in hex
//   proxy_test_tools serve FILE PORTFILE serves FILE to every HTTP request on
//                                        127.0.0.1 (free port, written to PORTFILE)
//   proxy_test_tools history HOST PORT PATH   one transfer history post
//   proxy_test_tools upload URL JPEG          one screen upload round
//   proxy_test_tools lookup HOST PORT         one manager API request; prints the answer
// The last three are the viewer's own web requests, made as the viewer makes
// them (with its proxy settings); the exit code is 0 when they succeeded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "capture/ScreenShotUploadThread.h"
#include "filetransfer/FileHistoryReport.h"
#include "session/StoredValueCipher.h"
#include "session/lookup/AgentAddressLookup.h"

static int serve(const char *file, const char *portFile) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0 || ::listen(fd, 8) != 0) return 1;
  socklen_t len = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
  {
    std::ofstream(std::string(portFile) + ".tmp") << ntohs(sin.sin_port) << "\n";
    std::rename((std::string(portFile) + ".tmp").c_str(), portFile);
  }
  for (;;) {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      ssize_t n = ::recv(c, buf, sizeof(buf), 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: " +
                         std::to_string(body.str().size()) + "\r\nConnection: close\r\n\r\n" + body.str();
    ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(c);
  }
}

static int history(const char *host, const char *port, const char *path) {
  FileHistorySettings s;
  s.webHost = host;
  s.webPort = std::atoi(port);
  s.subUrl = path;
  s.sptid = "proxytest";
  s.reportnum = 7;
  s.accesscode = 1234;
  s.starttime = "2026-12-15 10:00:00";
  return postFileHistory(s, "through-the-proxy.txt", 17, 1, "2026-12-15 10:00:01", "2026-12-15 10:00:02") ? 0 : 1;
}

// Each round gets a copy of the picture (the thread removes the last one).
class CopyingShooter : public ScreenShotUploadThreadListener {
public:
  explicit CopyingShooter(std::string picture) : m_picture(std::move(picture)) {}
  std::string takeScreenShot() override {
    std::string copy = m_picture + ".round.jpg";
    std::ifstream in(m_picture, std::ios::binary);
    std::ofstream(copy, std::ios::binary) << in.rdbuf();
    return copy;
  }

private:
  std::string m_picture;
};

static int upload(const char *url, const char *picture) {
  CopyingShooter shooter(picture);
  ScreenShotUploadThread thread;
  ScreenShotUploadThread::Settings s;
  s.serverUrl = url;
  s.uploadInterval = 3600;
  s.reportnum = 7;
  thread.configure(&shooter, s);
  if (!thread.start()) return 1;
  // One round: the request ends within its own time-out.
  for (int i = 0; i < 400 && thread.uploads() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  thread.stop();
  return thread.uploads() > 0 ? 0 : 1;
}

static int lookup(const char *host, const char *port) {
  ManagerApiRequest request;
  request.host = host;
  request.port = static_cast<uint16_t>(std::atoi(port));
  request.token = "proxytest";
  request.connectTimeoutMs = 5000;
  request.totalTimeoutMs = 20000;
  if (!request.execute()) return 1;
  std::printf("%s\n", request.response.c_str());
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "encipher") == 0) {
    auto bytes = storedValueEncipher(argv[2]);
    for (uint8_t b : bytes) std::printf("%02x", b);
    std::printf("\n");
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "serve") == 0) return serve(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "history") == 0) return history(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "upload") == 0) return upload(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "lookup") == 0) return lookup(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: proxy_test_tools encipher TEXT | serve FILE PORTFILE | history HOST PORT PATH |"
               " upload URL JPEG | lookup HOST PORT\n");
  return 2;
}
