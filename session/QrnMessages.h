#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The QRN broker messages: little-endian, each starting with a 16-bit code;
// fields not named are zero. Lengths are those of the plain messages.
namespace qrn {

constexpr int NMS_C_START = 300;
constexpr int NMS_C_START_OK = 301;
constexpr int NMS_C_AUTHENTICATE = 321;
constexpr int NMS_C_AUTHENTICATE_OK = 323;
constexpr int NMS_C_INCOMING_TEST_SKIP = 325;
constexpr int NMS_C_INCOMING_TEST_SKIP2 = 326;
constexpr int NMS_C_LISTEN_READY = 327;
constexpr int NMS_C_N2N_SERVER = 330;
constexpr int NMS_C_CSTONMS = 343;
constexpr int QRN_C_CLIENT_INFO_FORCE_CONN = 350;

constexpr size_t kStartLength = 2;
constexpr size_t kStartOkLength = 2;
constexpr size_t kAuthenticateLength = 52;
constexpr size_t kAuthenticateOkLength = 52;
constexpr size_t kForceConnLength = 72;
constexpr size_t kTestSkipLength = 2;
constexpr size_t kListenReadyLength = 68;
constexpr size_t kAddressLength = 72;  // NMS_C_N2N_SERVER and NMS_C_CSTONMS

// The ticket field: 52 bytes, zero-terminated; at most 50 are sent.
constexpr size_t kTicketFieldSize = 52;
constexpr size_t kTicketSentBytes = 50;
// Address replies: the text at 22..37, the port at 38..39.
constexpr size_t kAddressOffset = 22;
constexpr size_t kAddressBytes = 16;
constexpr size_t kPortOffset = 38;
constexpr size_t kServerNumOffset = 2;

int readCode(const uint8_t *message);
void writeCode(uint8_t *message, int code);

// 32-bit signed server number of NMS_C_AUTHENTICATE_OK.
int readServerNum(const uint8_t *message52);

struct AddressReply {
  int code = 0;
  // Printable ASCII only: any other byte of the text is shown as '?'.
  std::string address;
  // The 16-bit field read unsigned: relay ports above 32767 are ordinary.
  int port = 0;
};
AddressReply readAddressReply(const uint8_t *message72);

std::array<uint8_t, kStartLength> buildStart();
// ticket: the 52-byte field; its first 50 bytes are copied.
std::array<uint8_t, kAuthenticateLength> buildAuthenticate(const uint8_t *ticketField);
std::array<uint8_t, kForceConnLength> buildForceConn();
std::array<uint8_t, kListenReadyLength> buildListenReady();

// The broker's side, for the test peers.
std::array<uint8_t, kAuthenticateOkLength> buildAuthenticateOk(int serverNum, int code = NMS_C_AUTHENTICATE_OK);
std::array<uint8_t, kAddressLength> buildAddressReply(int code, const std::string &address, int port);
// The ticket text of an NMS_C_AUTHENTICATE (bytes 2..51, up to the first zero).
std::string readTicket(const uint8_t *message52);

}  // namespace qrn
