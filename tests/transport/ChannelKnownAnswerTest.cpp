// The channel encryption against bytes worked out without the program's own
// code (tests/ChannelVectors.h says how each was made): a fixed RSA pair, a
// fixed key reply, and the NIST CFB128 key and IV, so that every byte the
// viewer's socket sends or takes is known in advance.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/ChannelCrypto.h"
#include "core/RfbHandshake.h"
#include "core/SocketIPv4.h"
#include "core/TcpConnection.h"
#include "tests/ChannelVectors.h"

namespace {

using vectors::bytes;

std::unique_ptr<channelcrypto::RsaKeyPair> fixedPair() {
  return channelcrypto::RsaKeyPair::fromPrivateKeyHex(vectors::kPrivateKeyPkcs8);
}

// A viewer socket keyed with the fixed pair against the raw peer.
struct Keyed {
  vectors::RawPeer peer;
  SocketIPv4 client;
  std::unique_ptr<channelcrypto::RsaKeyPair> pair = fixedPair();
  bool helloMatched = false;
  bool keyed = false;
  Keyed() {
    if (!pair || !client.connect("127.0.0.1", peer.port()) || !peer.accept()) return;
    std::thread t([&] { helloMatched = peer.answerKeyExchange(); });
    keyed = client.keyExchange(pair.get());
    t.join();
  }
};

TEST(ChannelKnownAnswer, FixedPairHasTheIndependentPublicKeyForm) {
  auto pair = fixedPair();
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->publicKeyHex(), vectors::kPublicKeySpki);
  EXPECT_EQ(channelcrypto::RsaKeyPair::fromPrivateKeyHex("3082"), nullptr);
  EXPECT_EQ(channelcrypto::RsaKeyPair::fromPrivateKeyHex("not hex"), nullptr);
}

// The exchange: 320 hex characters of the key and a zero out, the OAEP
// reply in, and the key and IV it carries taken as the channel key.
TEST(ChannelKnownAnswer, KeyExchangeSendsThePublicKeyAndTakesTheReplysKey) {
  Keyed k;
  ASSERT_TRUE(k.keyed);
  EXPECT_TRUE(k.helloMatched) << "the 321 bytes sent were not the public key and a zero";
  EXPECT_EQ(k.client.mode(), ChannelTransport::kModeKeyed);
  const channelcrypto::KeyMaterial *km = k.client.transport().keyMaterial();
  ASSERT_NE(km, nullptr);
  EXPECT_EQ(km->keyHex, vectors::kKeyHex);
  EXPECT_EQ(km->ivHex, vectors::kIvHex);
  EXPECT_EQ(std::vector<uint8_t>(km->key, km->key + 16), bytes(vectors::kKeyHex));
  EXPECT_EQ(std::vector<uint8_t>(km->iv, km->iv + 16), bytes(vectors::kIvHex));
}

// Framed: a little-endian signed length, then the data encrypted from the
// IV; each frame on its own. Both directions.
TEST(ChannelKnownAnswer, FramesAreLengthThenCfbFromTheIv) {
  Keyed k;
  ASSERT_TRUE(k.keyed);
  k.client.setFramed();
  const std::vector<uint8_t> plain = bytes(vectors::kNistPlain);
  EXPECT_EQ(k.client.send(plain.data(), plain.size()), 68u);
  EXPECT_EQ(k.peer.read(68), bytes(std::string("40000000") + vectors::kNistCipher));
  EXPECT_EQ(k.client.send(plain.data(), 5), 9u);
  EXPECT_EQ(k.peer.read(9), bytes("05000000 3b3fd92eb7"));

  // The peer's frames: 3 bytes, then the four blocks; read across frames.
  k.peer.write(bytes(std::string("03000000 3b3fd9") + "40000000" + vectors::kNistCipher));
  std::vector<uint8_t> got(3 + 64);
  ASSERT_EQ(k.client.receive(got.data(), 2), 2u);
  ASSERT_EQ(k.client.receive(got.data() + 2, 40), 40u);
  ASSERT_EQ(k.client.receive(got.data() + 42, 25), 25u);
  std::vector<uint8_t> expected = bytes("6bc1be");
  expected.insert(expected.end(), plain.begin(), plain.end());
  EXPECT_EQ(got, expected);
}

// Stream-encrypted (keyed, not framed): the session header, the only thing
// sent this way, goes out as 52 bytes encrypted from the IV, marker 620 or
// 621 and the server number little-endian, through the channel's own gate.
TEST(ChannelKnownAnswer, SessionHeaderLeavesStreamEncrypted) {
  struct Case {
    uint16_t marker;
    const char *cipher;  // of: marker, 04030201, 46 zero bytes
  } cases[] = {
      {SessionHeader::kChannel1Marker,
       "3cfc63cf9b6c32b6da0937e99bafec60877fb7b5946406a18b73089666623c0c4cf309c8f58c370abacc4f41601a95a1a97df7fa"},
      {SessionHeader::kChannel2Marker,
       "3dfc63cf9b6c32b6da0937e99bafec607391251a24150b892bcf8fef0877121f7acd58f2649f94543385e5229a8a44c972d138c8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.marker);
    Keyed k;
    ASSERT_TRUE(k.keyed);
    TcpConnection channel;
    channel.bind(&k.client);
    channel.connect();
    SessionHeader::write(channel.outputGate(), c.marker, 0x01020304);
    EXPECT_EQ(k.peer.read(52), bytes(c.cipher));
  }
}

}  // namespace
