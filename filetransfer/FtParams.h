#pragma once

#include <cstdint>
#include <string>

// Where a file-transfer connection goes, from the parameter string:
//   "-l" port ["-standalone"]                        listen on every address
//   "-c" address port ["-standalone"]                connect directly
//   "-p" address port server-number ["-standalone"]  through the relay
struct FtConnectionParams {
  bool listen = false;
  std::string address;
  uint16_t port = 0;
  uint32_t serverNumber = 0;  // 0: direct connection
  bool standalone = false;    // join code 620 instead of 700 (browse connection only)
};

// False for a string that does not parse (fewer than 2 characters, an
// unknown form, a missing or bad number).
bool parseFtParams(const std::string &text, FtConnectionParams &out);
// The viewer's start argument: "-p %s %d %d".
std::string makeRelayFtParams(const std::string &relayAddress, int relayPort, int serverNumber);
