/*
 * Turns the broker's fixed-length messages into values and back. The builders start from a
 * zero-filled array of the exact message length, write the code at offset 0 and then set just the
 * fields they carry, so bytes they don't touch go out as zero. The readers take a bare pointer
 * with no length, so the caller must already hold the whole message.
 */
#include "session/QrnMessages.h"

#include <cstring>

#include "base/ByteOrder.h"

namespace qrn {

int readCode(const uint8_t *m) { return loadLe16(m); }

void writeCode(uint8_t *m, int code) { storeLe16(m, static_cast<uint16_t>(code)); }

int readServerNum(const uint8_t *m) { return loadLeS32(m + kServerNumOffset); }

AddressReply readAddressReply(const uint8_t *m) {
  AddressReply r;
  r.code = readCode(m);
  for (size_t i = 0; i < kAddressBytes; ++i) {
    uint8_t c = m[kAddressOffset + i];
    // An address that fills all 16 bytes has no zero; the loop bound ends it then.
    if (c == 0) break;
    r.address += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  r.port = loadLe16(m + kPortOffset);
  return r;
}

std::array<uint8_t, kStartLength> buildStart() {
  std::array<uint8_t, kStartLength> m{};
  writeCode(m.data(), NMS_C_START);
  return m;
}

std::array<uint8_t, kAuthenticateLength> buildAuthenticate(const uint8_t *ticketField) {
  std::array<uint8_t, kAuthenticateLength> m{};
  writeCode(m.data(), NMS_C_AUTHENTICATE);
  // Copies 50 bytes however short the ticket is, so the field must be readable that far. 2 + 50
  // fills the message exactly.
  std::memcpy(m.data() + 2, ticketField, kTicketSentBytes);
  return m;
}

std::array<uint8_t, kForceConnLength> buildForceConn() {
  std::array<uint8_t, kForceConnLength> m{};
  writeCode(m.data(), QRN_C_CLIENT_INFO_FORCE_CONN);
  m[38] = 0xFF;
  m[39] = 0xFF;
  return m;
}

std::array<uint8_t, kListenReadyLength> buildListenReady() {
  std::array<uint8_t, kListenReadyLength> m{};
  writeCode(m.data(), NMS_C_LISTEN_READY);
  return m;
}

std::array<uint8_t, kAuthenticateOkLength> buildAuthenticateOk(int serverNum, int code) {
  std::array<uint8_t, kAuthenticateOkLength> m{};
  writeCode(m.data(), code);
  uint32_t v = static_cast<uint32_t>(serverNum);
  // The low byte goes first, as readServerNum expects: 0x01020304 is stored as 04 03 02 01.
  // Shifting the unsigned copy keeps negative numbers well defined.
  for (int i = 0; i < 4; ++i) m[kServerNumOffset + i] = static_cast<uint8_t>(v >> (8 * i));
  return m;
}

std::array<uint8_t, kAddressLength> buildAddressReply(int code, const std::string &address, int port) {
  std::array<uint8_t, kAddressLength> m{};
  writeCode(m.data(), code);
  // The text ends at its zero byte when it has room for one.
  std::memcpy(m.data() + kAddressOffset, address.data(), address.size() < kAddressBytes ? address.size() : kAddressBytes);
  storeLe16(m.data() + kPortOffset, static_cast<uint16_t>(port));
  return m;
}

std::string readTicket(const uint8_t *m) {
  std::string t;
  for (size_t i = 2; i < kAuthenticateLength && m[i] != 0; ++i) t += static_cast<char>(m[i]);
  return t;
}

}  // namespace qrn
