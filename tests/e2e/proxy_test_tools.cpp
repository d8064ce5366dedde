// Small helpers of the proxy session tests:
//   proxy_test_tools encipher TEXT      prints the stored-value form of TEXT in hex
//   proxy_test_tools serve FILE PORTFILE serves FILE to every HTTP request on
//                                        127.0.0.1 (free port, written to PORTFILE)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "session/StoredValueCipher.h"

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

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "encipher") == 0) {
    auto bytes = storedValueEncipher(argv[2]);
    for (uint8_t b : bytes) std::printf("%02x", b);
    std::printf("\n");
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "serve") == 0) return serve(argv[2], argv[3]);
  std::fprintf(stderr, "usage: proxy_test_tools encipher TEXT | serve FILE PORTFILE\n");
  return 2;
}
