// The broker messages and the whole broker exchange against bytes written out
// by hand from the message table, and their encrypted form worked out with
// OpenSSL under a fixed key (tests/ChannelVectors.h). The test broker here
// only compares and replays bytes: it has no message code or cipher of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ChannelCrypto.h"
#include "session/PlovernestProperties.h"
#include "session/QRNConnection.h"
#include "session/QrnMessages.h"
#include "tests/ChannelVectors.h"
#include "tests/session/SessionTestSupport.h"

// The session environment (settings file, log folder) is registered once for
// this program, by BrokerTest.cpp.

namespace {

using vectors::bytes;

std::string zeros(size_t n) { return std::string(2 * n, '0'); }

// Each message plain, field by field, and as it travels (encrypted from the
// channel IV, one message per call).
struct Message {
  const char *name;
  std::string plain;
  const char *wire;
};

const Message kStart{"NMS_C_START", "2c01", "7cff"};
const Message kStartOk{"NMS_C_START_OK", "2d01", "7dff"};
// ticket "TICKET-42", zero-padded up to byte 51
const Message kAuthenticate{
    "NMS_C_AUTHENTICATE", "4101 5449434b45542d3432" + zeros(41),
    "11ff3385da2677e2f73d05e99bafec60cefb437dc259459b485d2ac253029770eba11f71f5e4c4d32f64bc36d1e18a0ee6746141"};
// server number 7
const Message kAuthenticateOk{
    "NMS_C_AUTHENTICATE_OK", "4301 07000000" + zeros(46),
    "13ff60cc996d32b6da0937e99bafec609359851703a36cfea7424e66709bb8cf8548fc76fefe08f240226ecd8a43fdd08309be7d"};
// 0xFFFF at 38..39
const Message kForceConn{"QRN_C_CLIENT_INFO_FORCE_CONN", "5e01" + zeros(36) + "ffff" + zeros(32),
                         "0eff67cc996d32b6da0937e99bafec602494d6a2fcde9698354ec4eb81d43ae7e286a9bb364c21be51143cdf"
                         "cec5019b8a22a6436add1b65f4e15333df55e3185bf4345baae5bae9"};
const Message kTestSkip{"NMS_C_INCOMING_TEST_SKIP", "4601", "16ff"};
const Message kListenReady{"NMS_C_LISTEN_READY", "4701" + zeros(66),
                           "17ff67cc996d32b6da0937e99bafec601d44800eed0a59549d51187ce4cda1511efcb77ea9108cf82b328e"
                           "bef9fda9478ba27470a930eaa2918925cb9019bf6bd6727124"};
// "10.0.0.9" at 22, port 5000 at 38
const Message kN2nServer{"NMS_C_N2N_SERVER", "4a01" + zeros(20) + "31302e302e302e39" + zeros(8) + "8813" + zeros(32),
                         "1aff67cc996d32b6da0937e99bafec60518fb5929564f9f86ba85afcdf1dc3514b1fd3dc2ef12b28376ec7ce"
                         "327a3c5b73595ecda52ff0713a0948ca32d8457adf21286c4bd4f54b"};
// "192.0.2.44" at 22, port 40001 (0x9C41, above 32767) at 38
const Message kCsToNms{"NMS_C_CSTONMS", "5701" + zeros(20) + "3139322e302e322e3434" + zeros(6) + "419c" + zeros(32),
                       "07ff67cc996d32b6da0937e99bafec6083dd4b45c1462589ab1356d499892241dfa2b01d47494e15ed2d7010e6"
                       "47734e48bb98f3ad837135f8f35a1b61edc74f64a0399a5eded01c"};

template <size_t N>
std::vector<uint8_t> vec(const std::array<uint8_t, N> &a) {
  return std::vector<uint8_t>(a.begin(), a.end());
}

std::array<uint8_t, qrn::kTicketFieldSize> ticketField(const std::string &ticket) {
  std::array<uint8_t, qrn::kTicketFieldSize> field{};
  std::copy(ticket.begin(), ticket.begin() + std::min(ticket.size(), field.size()), field.begin());
  return field;
}

TEST(BrokerKnownAnswer, MessagesAreTheTablesBytes) {
  EXPECT_EQ(vec(qrn::buildStart()), bytes(kStart.plain));
  EXPECT_EQ(vec(qrn::buildAuthenticate(ticketField("TICKET-42").data())), bytes(kAuthenticate.plain));
  EXPECT_EQ(vec(qrn::buildForceConn()), bytes(kForceConn.plain));
  EXPECT_EQ(vec(qrn::buildListenReady()), bytes(kListenReady.plain));
  // A ticket of 50 bytes or more fills bytes 2..51 with its first 50 bytes,
  // no terminating zero.
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "51";  // 'Q'
  EXPECT_EQ(vec(qrn::buildAuthenticate(ticketField(std::string(60, 'Q')).data())), bytes("4101" + fifty));
}

TEST(BrokerKnownAnswer, RepliesAreReadAtTheirOffsets) {
  const std::vector<uint8_t> ok = bytes(kAuthenticateOk.plain);
  EXPECT_EQ(qrn::readCode(ok.data()), 323);
  EXPECT_EQ(qrn::readServerNum(ok.data()), 7);
  EXPECT_EQ(qrn::readServerNum(bytes("4301 feffffff" + zeros(46)).data()), -2);
  EXPECT_EQ(qrn::readCode(bytes(kStartOk.plain).data()), 301);
  EXPECT_EQ(qrn::readCode(bytes(kTestSkip.plain).data()), 326);

  const qrn::AddressReply n2n = qrn::readAddressReply(bytes(kN2nServer.plain).data());
  EXPECT_EQ(n2n.code, 330);
  EXPECT_EQ(n2n.address, "10.0.0.9");
  EXPECT_EQ(n2n.port, 5000);
  const qrn::AddressReply relay = qrn::readAddressReply(bytes(kCsToNms.plain).data());
  EXPECT_EQ(relay.code, 343);
  EXPECT_EQ(relay.address, "192.0.2.44");
  EXPECT_EQ(relay.port, 40001);
}

// The whole exchange on the wire with the fixed key pair: every byte the
// viewer sends is compared with the table's message encrypted by OpenSSL,
// and the broker's replies are replayed the same way.
TEST(BrokerKnownAnswer, ExchangeOnTheWireIsByteExact) {
  setSettingsText("");
  vectors::RawPeer broker;
  CPlovernestProperties props;
  props.relayServerAddress = "127.0.0.1";
  props.relayServerPort = broker.port();
  CQRNConnection connection(&props);
  connection.setTicket("TICKET-42");
  std::shared_ptr<const channelcrypto::RsaKeyPair> pair =
      channelcrypto::RsaKeyPair::fromPrivateKeyHex(vectors::kPrivateKeyPkcs8);
  ASSERT_NE(pair, nullptr);
  connection.setKeyPair(pair);

  std::vector<std::string> mismatches;
  std::thread peer([&] {
    if (!broker.accept()) return mismatches.push_back("no connection");
    if (!broker.answerKeyExchange()) mismatches.push_back("public key");
    auto expect = [&](const Message &m) {
      const std::vector<uint8_t> want = bytes(m.wire);
      if (broker.read(want.size()) != want) mismatches.push_back(m.name);
    };
    auto reply = [&](const Message &m) { broker.write(bytes(m.wire)); };
    expect(kStart);
    reply(kStartOk);
    expect(kAuthenticate);
    reply(kAuthenticateOk);
    expect(kForceConn);
    reply(kTestSkip);
    expect(kListenReady);
    reply(kN2nServer);
    reply(kCsToNms);
    broker.read(1);  // until the viewer closes
  });
  const int result = connection.runExchange();
  peer.join();
  EXPECT_TRUE(mismatches.empty()) << "differs: " << ::testing::PrintToString(mismatches);
  EXPECT_EQ(result, CQRNConnection::kResultSuccess) << connection.lastError();
  EXPECT_EQ(props.serverNum.load(), 7);
  EXPECT_EQ(props.ap2pAddress.get(), "192.0.2.44");
  EXPECT_EQ(props.ap2pPort.load(), 40001);
  EXPECT_EQ(connection.lastCode(), 343);
}

}  // namespace
