/*
 * Runs the client side of the RFB opening, reading from the input gate and answering through the
 * output gate. exchangeVersion() settles the minor version on 3, 7 or 8, and that number decides
 * how later steps read the security list, the authentication result and the failure reason.
 * negotiateSecurity() returns the type to hand to authenticate() and records whether Tight was
 * chosen, which makes initialize() read capability lists at its end. Each step consumes just its
 * own bytes of one continuous stream, so leaving out or reordering a step makes the next one
 * misread its input.
 */
#include "core/RfbHandshake.h"

#include <cstring>

#include "core/CapabilitiesManager.h"
#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "base/Streams.h"
#include "base/log/AppLog.h"
#include "base/log/LogWriter.h"

namespace {

const char *kNoSecurityTypes =
    "No security types supported. Server sent security types, but we do not support any of their.";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Stops at the first character that is not a digit, so "008" gives 8, "3x1" gives 3 and "abc"
// gives 0. There is no overflow check: callers pass short fields, here three characters.
int parseDecimal(const char *p, size_t n) {
  int v = 0;
  for (size_t i = 0; i < n && isDigit(p[i]); ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// Texts from the server go into log lines and messages: control characters
// other than the line feed (the version text ends in one) are escaped.
std::string printable(const char *data, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // As an unsigned value a byte from 0x80 up is not negative and so not below 0x20: UTF-8 text
    // passes unchanged, while the byte 0x1B becomes the four characters \x1B.
    unsigned char c = static_cast<unsigned char>(data[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) s += formatString("\\x%02X", c);
    else s.push_back(static_cast<char>(c));
  }
  return s;
}

}  // namespace

// The array starts zeroed, so the 46 bytes after the marker and the server number go out as zeros.
// Marker 620 is 0x026C and leaves as 6C 02. The flush sends the header on before the caller waits
// for an answer.
void SessionHeader::write(DataOutputStream *output, uint16_t marker, int32_t serverNumber) {
  uint8_t header[kSize] = {};
  storeLe16(header, marker);
  storeLeS32(header + 2, serverNumber);
  output->writeExact(header, kSize);
  output->flush();
}

RfbHandshake::RfbHandshake(RfbInputGate *input, RfbOutputGate *output, CapabilitiesManager *caps, LogWriter *log)
    : m_input(input), m_output(output), m_caps(caps), m_log(log) {}

const char *RfbHandshake::securityTypeName(uint32_t type) {
  switch (type) {
    case SecurityDefs::NONE: return "None";
    case SecurityDefs::VNC: return "VNC";
    case SecurityDefs::TIGHT: return "Tight";
    default: return "Unknown type";
  }
}

void RfbHandshake::exchangeVersion() {
  char version[12];
  m_input->readExact(version, sizeof(version));
  // The version text has fixed columns: in "RFB 003.008\n" the major number starts at offset 4 and
  // the minor at offset 8. Parsing ahead of the format check is harmless, as parseDecimal() stays
  // within its three characters, and it lets the log show the numbers even for text refused below.
  m_major = parseDecimal(version + 4, 3);
  m_minor = parseDecimal(version + 8, 3);
  m_isTight = false;
  m_log->message("Server sent protocol version: %s", formatString("RFB %03d.%03d\n", m_major, m_minor).c_str());

  bool wellFormed = std::memcmp(version, "RFB ", 4) == 0 && isDigit(version[4]) && isDigit(version[5]) &&
                    isDigit(version[6]) && version[7] == '.' && isDigit(version[8]) && isDigit(version[9]) &&
                    isDigit(version[10]) && version[11] == '\n';
  if (!wellFormed || m_major != 3 || m_minor < 3) {
    std::string text = printable(version, sizeof(version));
    m_log->error("Unsupported protocol: %s", text.c_str());
    throw Exception("Unsupported protocol: %s", text.c_str());
  }
  // Versions between the known ones fall back to 3.3 and later ones to 3.8: 3.5 becomes 3.3 and
  // 3.889 becomes 3.8. The answer below and the later version tests use this reduced number, not
  // the server's.
  if (m_minor < 7) m_minor = 3;
  else if (m_minor > 8) m_minor = 8;

  std::string answer = formatString("RFB %03d.%03d\n", m_major, m_minor);
  m_log->message("Send to server protocol version: %s", answer.c_str());
  // The gate stays locked over the write and the flush, so output from another thread that takes
  // the same lock cannot fall inside the message.
  AutoLock l(m_output);
  m_output->writeExact(answer.data(), answer.size());
  m_output->flush();
}

uint32_t RfbHandshake::negotiateSecurity() {
  m_log->info("Reading list of security types...");
  std::vector<uint32_t> types;
  // Up to 3.3 the server decides alone and sends one 32-bit type. From 3.7 it sends a count byte
  // and that many one-byte types, and expects the choice back.
  if (m_minor < 7) {
    uint32_t type = m_input->readU32();
    if (type != SecurityDefs::INVALID) types.push_back(type);
  } else {
    uint8_t count = m_input->readByte();
    for (uint8_t i = 0; i < count; ++i) types.push_back(m_input->readByte());
  }
  m_log->info("List of security type is read");
  // A 3.3 type of 0 and an empty 3.7 or 3.8 list both end here. No exception is thrown yet:
  // INVALID makes authenticate() take its failure path, which reads the server's reason in 3.8.
  if (types.empty()) {
    m_log->message("Error in negotiate about of security: only security type is 0");
    return SecurityDefs::INVALID;
  }

  std::string list;
  for (uint32_t t : types) {
    if (!list.empty()) list += ", ";
    list += formatString("%s (%u)", securityTypeName(t), t);
  }
  m_log->info("Security Types received (%d): %s", static_cast<int>(types.size()), list.c_str());
  m_log->info("Selecting auth-handler");

  uint32_t type = selectSecurityType(types);
  m_log->info("Security type is selected: %u", type);

  if (type == SecurityDefs::TIGHT) {
    m_log->info("Tight capabilities is enable");
    m_isTight = true;
    {
      // The block releases the gate before the tunnelling step waits for the server's reply.
      AutoLock l(m_output);
      m_output->writeByte(SecurityDefs::TIGHT);
      m_output->flush();
    }
    initTightTunneling();
    // The result is the authentication type chosen inside Tight, not 16, so authenticate() looks
    // up the handler for that inner type.
    return initTightAuthentication();
  }
  // A 3.3 server has already fixed the type and reads no reply; an extra byte would be taken as
  // part of the next message.
  if (m_minor >= 7) {
    AutoLock l(m_output);
    m_output->writeByte(static_cast<uint8_t>(type));
    m_output->flush();
  }
  return type;
}

// Tight wins wherever it stands in the list; otherwise the server's order decides among the types
// that can be used. With {2, 16} the result is 16; with {2, 1} and no handler for 2 it is 1. NONE
// needs no handler.
uint32_t RfbHandshake::selectSecurityType(const std::vector<uint32_t> &types) {
  for (uint32_t t : types)
    if (t == SecurityDefs::TIGHT) return t;
  for (uint32_t t : types)
    if (t == SecurityDefs::NONE || m_caps->authHandler(t) != nullptr) return t;
  throwNoSecurityType();
}

void RfbHandshake::throwNoSecurityType() {
  m_log->error("%s", kNoSecurityTypes);
  throw Exception(std::string(kNoSecurityTypes));
}

void RfbHandshake::initTightTunneling() {
  m_log->info("Initialization of tight-tunneling...");
  uint32_t count = m_input->readU32();
  // Any offered tunnel ends the handshake, so the tunnel records that would follow the count are
  // not read.
  if (count != 0) {
    m_log->error("Viewer not support tunneling in tight-authentication");
    throw Exception(std::string("Viewer not support tunneling in tight-authentication"));
  }
  m_log->info("Tunneling is init");
}

uint32_t RfbHandshake::initTightAuthentication() {
  m_log->info("Initialization of tight-authentication...");
  uint32_t count = m_input->readU32();
  m_log->info("Number of auth-types is %u", count);
  // Zero types means that no authentication is wanted: no list follows and no choice is written
  // back.
  if (count == 0) return SecurityDefs::NONE;

  m_log->info("Reading authentication capability...");
  readCapabilities(m_caps->authCapabilities(), count);
  m_log->info("Authentication capability is read");
  m_log->info("Select authentication capability");
  std::vector<uint32_t> enabled = m_caps->authCapabilities().enabledCapabilities();
  // The server may offer only types that the container does not enable, so a list that was read in
  // full can still leave nothing to choose.
  if (enabled.empty()) throwNoSecurityType();
  uint32_t type = enabled.front();
  m_log->info("Selected type of authentication: %u", type);
  {
    AutoLock l(m_output);
    m_output->writeU32(type);
    m_output->flush();
  }
  m_log->info("Tight authentication is init");
  return type;
}

void RfbHandshake::readCapabilities(CapsContainer &container, uint32_t count) {
  // Each record is read and offered at once: a large count costs input, not
  // memory.
  for (uint32_t i = 0; i < count; ++i) {
    RfbCapabilityInfo info = RfbCapabilityInfo::read(m_input);
    // Vendor and signature are fixed-size fields, so their sizes are passed along and no
    // terminating zero is needed.
    std::string vendor = printable(info.vendor, sizeof(info.vendor));
    std::string signature = printable(info.signature, sizeof(info.signature));
    m_log->info("code: %u, vendor: %s, signature: %s", info.code, vendor.c_str(), signature.c_str());
    container.enable(info);
  }
}

// Returns normally only when access is granted; a refusal or a missing handler throws
// AuthException. INVALID skips the handler and the result word and goes straight to the failure
// part.
void RfbHandshake::authenticate(uint32_t type) {
  m_log->info("Negotiating about security type...");
  m_log->info("Authentication type accepted: %s (%u)", type == SecurityDefs::TIGHT ? "Unknown type"
                                                                                   : securityTypeName(type),
              type);
  if (type != SecurityDefs::INVALID) {
    m_log->info("Authentication...");
    // A registered handler is used even for NONE. Without one, only NONE may go on.
    if (AuthHandler *handler = m_caps->authHandler(type)) {
      handler->authenticate(m_input, m_output);
    } else if (type != SecurityDefs::NONE) {
      m_log->warning("Isn't exist authentication handler for selected security type %u", type);
      throw AuthException("Isn't exist authentication handler for selected type of authentication", 1);
    }
    // Before 3.8 the server sends no result after NONE. Reading one here would swallow the first
    // bytes of the server initialisation, or block.
    if (m_minor < 8 && type == SecurityDefs::NONE) return;
  }

  uint32_t result = 1;
  if (type != SecurityDefs::INVALID) {
    result = m_input->readU32();
    m_log->info("Auth result is %u", result);
    // Zero is the only success value; every other result is treated as a refusal.
    if (result == 0) return;
  }

  m_log->info("Authentication failure");
  // Only 3.8 follows a failure with a text, so older versions get a fixed message instead of a
  // read that might never end.
  if (m_minor >= 8) {
    std::string reason = m_input->readUtf8String(kMaxServerText);
    std::string text = "Authentication reason: " + reason;
    // The text goes in as an argument because it comes from the server: a percent sign in it must
    // not act as a format directive.
    m_log->info("%s", text.c_str());
    throw AuthException(text, 1);
  }
  throw AuthException("Authentication failure", 1);
}

// Reads 4 single bytes, 3 maxima of 2 bytes, 3 shifts and 3 padding bytes, 16 in all. The padding
// must be consumed too, or the desktop name length after it would be read 3 bytes early.
// trueColour may be null.
PixelFormat RfbHandshake::readPixelFormat(DataInputStream *input, bool *trueColour) {
  PixelFormat pf;
  pf.bitsPerPixel = input->readByte();
  pf.colorDepth = input->readByte();
  pf.bigEndian = input->readByte() != 0;
  uint8_t tc = input->readByte();
  if (trueColour) *trueColour = tc != 0;
  pf.redMax = input->readU16();
  pf.greenMax = input->readU16();
  pf.blueMax = input->readU16();
  pf.redShift = input->readByte();
  pf.greenShift = input->readByte();
  pf.blueShift = input->readByte();
  uint8_t padding[3];
  input->readExact(padding, sizeof(padding));
  return pf;
}

void RfbHandshake::initialize(bool sharedFlag, uint32_t optionFlags, const FrameBufferSetter &setFrameBuffer) {
  m_log->info(sharedFlag ? "Setting share flag in on..." : "Setting share flag is off...");
  {
    AutoLock l(m_output);
    m_output->writeByte(sharedFlag ? 1 : 0);
    m_output->writeByte(0);
    // Only the low 16 bits travel: 0x12345 is sent as 0x2345.
    m_output->writeU16(static_cast<uint16_t>(optionFlags & 0xFFFF));
    m_output->flush();
  }
  m_log->info("Shared flag is set");

  Dimension dimension;
  dimension.width = m_input->readU16();
  dimension.height = m_input->readU16();
  bool trueColour = true;
  PixelFormat pf = readPixelFormat(m_input, &trueColour);
  if (!trueColour) m_log->warning("Not supported palette. Flag \"True colour\" is not set.");
  // The callback runs before the name and the capabilities are read. If it throws, those bytes
  // stay unread and the handshake cannot be continued.
  setFrameBuffer(dimension, pf);

  m_remoteName = m_input->readUtf8String(kMaxServerText);
  m_log->detail("Server remote name: %s", m_remoteName.c_str());
  writeAppLog("Server remote name: %s", m_remoteName.c_str());

  // Only a server that negotiated Tight sends these lists; otherwise the next bytes already belong
  // to ordinary messages.
  if (m_isTight) {
    m_log->info("Reading tight capabilities");
    readTightCapabilities();
  }
}

// All three counts and the padding come before the first list, so they are read together. The
// lists then follow in the order of their counts, and swapping two calls would offer records to
// the wrong container.
void RfbHandshake::readTightCapabilities() {
  uint16_t serverMsgCount = m_input->readU16();
  uint16_t clientMsgCount = m_input->readU16();
  uint16_t encodingCount = m_input->readU16();
  m_input->readU16();  // padding

  m_log->info("Server message types (capability):");
  readCapabilities(m_caps->serverMsgCapabilities(), serverMsgCount);
  m_log->info("Client message types (capability):");
  readCapabilities(m_caps->clientMsgCapabilities(), clientMsgCount);
  m_log->info("Encodings (capability):");
  readCapabilities(m_caps->encodingCapabilities(), encodingCount);
}
