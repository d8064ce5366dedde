#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "app/probe/ProbeOptions.h"
#include "core/ProxyConnector.h"

// What one probe session measured.
struct ProbeReport {
  uint64_t frames = 0;  // frame-buffer updates processed
  std::map<int32_t, uint64_t> rectanglesByEncoding;
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;
  double connectedMs = -1;       // start to the end of the handshake (both channels keyed)
  double firstFullFrameMs = -1;  // start to the end of the first (full) update
  double decodeMs = 0;           // time inside updates: reading and decoding
  double seconds = 0;            // start to the end of the session
  double cpuSeconds = 0;         // process CPU time of the whole run
  double cpuSecondsConnected = 0;  // process CPU time since the handshake ended
  double ftSeconds = -1;         // with --ft-get/--ft-put: time spent moving the file data
  double ftCpuSeconds = 0;       // process CPU time meanwhile
  int width = 0;
  int height = 0;
  std::string remoteName;

  // One line of JSON.
  std::string toJson(const ProbeOptions &options) const;
};

// Runs one session as the options say. Returns true for a clean session
// (it ran until its end condition); otherwise false with a one-line reason.
// proxies: the proxy connectors of the session's connections (empty: direct
// only).
bool runProbe(const ProbeOptions &options, ProbeReport &report, std::string &failure,
              const ProxyConnectorFactory &proxies = {});

// Channel-2 recordings start with this header, then the bytes as received.
namespace ProbeRecording {
constexpr char kMagic[8] = {'T', 'I', 'R', 'V', 'R', 'E', 'C', '1'};
// Magic, width u16, height u16, then the 16-byte wire pixel format.
constexpr size_t kHeaderSize = 8 + 4 + 16;
}  // namespace ProbeRecording
