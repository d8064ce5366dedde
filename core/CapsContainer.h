#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/Sync.h"

class DataInputStream;

// One Tight capability as it travels: code, 4-character vendor and
// 8-character signature.
struct RfbCapabilityInfo {
  static constexpr size_t kWireSize = 16;
  uint32_t code = 0;
  char vendor[4] = {};
  char signature[8] = {};

  std::string vendorText() const { return std::string(vendor, sizeof(vendor)); }
  std::string signatureText() const { return std::string(signature, sizeof(signature)); }
  // Reads the 16-byte record.
  static RfbCapabilityInfo read(DataInputStream *input);
};

// The capabilities of one kind the viewer knows, and which of them the server
// announced with a matching vendor and signature.
class CapsContainer {
public:
  // Registers a capability, not enabled.
  void add(uint32_t code, const std::string &vendor, const std::string &signature,
           const std::string &description = std::string());
  // Enables a registered capability whose vendor and signature match the
  // record; a mismatch disables it, an unknown code is ignored.
  bool enable(const RfbCapabilityInfo &record);
  bool isRegistered(uint32_t code);
  bool isEnabled(uint32_t code);
  std::string description(uint32_t code);
  // Enabled codes in the order they were enabled.
  std::vector<uint32_t> enabledCapabilities();

private:
  struct Entry {
    std::string vendor;
    std::string signature;
    std::string description;
    bool enabled = false;
  };
  std::map<uint32_t, Entry> m_known;
  std::vector<uint32_t> m_enabled;
  LocalMutex m_lock;
};
