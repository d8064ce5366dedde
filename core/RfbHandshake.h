#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decoding/PixelFormat.h"
#include "decoding/Rect.h"

class CapabilitiesManager;
class CapsContainer;
class DataInputStream;
class LogWriter;
class DataOutputStream;
class RfbInputGate;
class RfbOutputGate;

// Security types the viewer names in its logs.
namespace SecurityDefs {
constexpr uint32_t INVALID = 0;
constexpr uint32_t NONE = 1;
constexpr uint32_t VNC = 2;
constexpr uint32_t TIGHT = 16;
}  // namespace SecurityDefs

// The relay's session header: 52 raw bytes at the start of each channel.
namespace SessionHeader {
constexpr size_t kSize = 52;
constexpr uint16_t kChannel1Marker = 620;
constexpr uint16_t kChannel2Marker = 621;
// Marker (u16) and server number (s32), little-endian, then zeros.
void write(DataOutputStream *output, uint16_t marker, int32_t serverNumber);
}  // namespace SessionHeader

// The RFB opening on channel 1: protocol version, security type and
// authentication, client and server initialisation, and the Tight capability
// lists. Each step throws on failure: Exception for protocol errors,
// AuthException for a refused authentication, IOException when the
// connection breaks. The steps run in the order declared.
class RfbHandshake {
public:
  // Called with the size and pixel format of the server initialisation.
  using FrameBufferSetter = std::function<void(const Dimension &, const PixelFormat &)>;

  // Longest desktop name or failure reason taken from the server.
  static constexpr uint32_t kMaxServerText = 1024 * 1024;

  RfbHandshake(RfbInputGate *input, RfbOutputGate *output, CapabilitiesManager *caps, LogWriter *log);

  void exchangeVersion();
  // Returns the security type the authentication step uses.
  uint32_t negotiateSecurity();
  void authenticate(uint32_t securityType);
  void initialize(bool sharedFlag, uint32_t optionFlags, const FrameBufferSetter &setFrameBuffer);

  int major() const { return m_major; }
  int minor() const { return m_minor; }
  bool isTight() const { return m_isTight; }
  const std::string &remoteName() const { return m_remoteName; }

  // The 16-byte pixel format of the server initialisation; trueColour gets
  // the wire flag, which the in-memory format does not keep.
  static PixelFormat readPixelFormat(DataInputStream *input, bool *trueColour);
  static const char *securityTypeName(uint32_t type);

private:
  uint32_t selectSecurityType(const std::vector<uint32_t> &types);
  void initTightTunneling();
  uint32_t initTightAuthentication();
  void readCapabilities(CapsContainer &container, uint32_t count);
  void readTightCapabilities();
  [[noreturn]] void throwNoSecurityType();

  RfbInputGate *m_input;
  RfbOutputGate *m_output;
  CapabilitiesManager *m_caps;
  LogWriter *m_log;
  int m_major = 0;
  int m_minor = 0;
  bool m_isTight = false;
  std::string m_remoteName;
};
