/*
 * Turns the text form of a connection target into an FtConnectionParams, and builds the relay form
 * of that text. The parser splits on white space, takes a trailing "-standalone" off first so the
 * token counts hold with or without it, then picks the form by first token and count together. It
 * fills a local copy, so the caller's struct changes only on success.
 */
#include "filetransfer/FtParams.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "base/Exception.h"

namespace {
bool number(const std::string &t, unsigned long long max, unsigned long long &v) {
  // strtoull itself accepts a sign and would wrap "-1" to a huge value, so signs are refused
  // beforehand.
  if (t.empty() || t[0] == '-' || t[0] == '+') return false;
  errno = 0;
  char *end = nullptr;
  v = std::strtoull(t.c_str(), &end, 10);
  return errno == 0 && end && *end == 0 && v <= max;
}
}  // namespace

bool parseFtParams(const std::string &text, FtConnectionParams &out) {
  if (text.size() < 2) return false;
  std::istringstream in(text);
  std::vector<std::string> tok;
  for (std::string t; in >> t;) tok.push_back(t);
  FtConnectionParams p;
  if (!tok.empty() && tok.back() == "-standalone") {
    p.standalone = true;
    tok.pop_back();
  }
  unsigned long long v = 0;
  if (tok.size() == 2 && tok[0] == "-l") {
    if (!number(tok[1], 65535, v)) return false;
    p.listen = true;
    p.port = uint16_t(v);
  } else if (tok.size() == 3 && tok[0] == "-c") {
    p.address = tok[1];
    if (!number(tok[2], 65535, v)) return false;
    p.port = uint16_t(v);
  } else if (tok.size() == 4 && tok[0] == "-p") {
    p.address = tok[1];
    if (!number(tok[2], 65535, v)) return false;
    p.port = uint16_t(v);
    if (!number(tok[3], 0xFFFFFFFFull, v)) return false;
    p.serverNumber = uint32_t(v);
  } else {
    return false;
  }
  out = p;
  return true;
}

std::string makeRelayFtParams(const std::string &relayAddress, int relayPort, int serverNumber) {
  return formatString("-p %s %d %d", relayAddress.c_str(), relayPort, serverNumber);
}
