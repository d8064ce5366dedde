/*
 * Runs the viewer's socket against a peer over loopback to check the encrypted channel, after
 * checking its AES and RSA pieces on their own. A test first builds a connected pair, then runs
 * the key exchange with the peer answering on a second thread, because the client waits for that
 * answer. Until setFramed is called on an end, data is encrypted with no length in front;
 * afterwards a send puts out a 4-byte little-endian length and then the ciphertext. Tests that
 * must see or forge the bytes on the wire use the peer's raw calls, which skip the encryption.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "core/ChannelCrypto.h"
#include "base/Exception.h"
#include "core/SocketIPv4.h"
#include "sim/net/PeerSocket.h"

namespace {

// A bad literal marks the test as failed but does not stop it, since a fatal assertion cannot be
// used in a function that returns a value.
std::vector<uint8_t> hex(const std::string &h) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(channelcrypto::fromHex(h, out));
  return out;
}

TEST(ChannelCrypto, AesCfb128MatchesNistVector) {
  // NIST SP 800-38A, F.3.13 CFB128-AES128.Encrypt
  channelcrypto::KeyMaterial km;
  // The text is the key and the IV in one string: the first 32 hex digits are the 16 key bytes,
  // the last 32 the IV.
  ASSERT_TRUE(channelcrypto::parseKeyText("2b7e151628aed2a6abf7158809cf4f3c000102030405060708090a0b0c0d0e0f", km));
  auto plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                   "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  auto expected = hex("3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
                      "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6");
  std::vector<uint8_t> cipher(plain.size()), back(plain.size());
  channelcrypto::aesCfbEncrypt(km, plain.data(), cipher.data(), plain.size());
  EXPECT_EQ(cipher, expected);
  // Decryption starts again from the IV in km, so nothing has to be reset after the encryption
  // above.
  channelcrypto::aesCfbDecrypt(km, cipher.data(), back.data(), back.size());
  EXPECT_EQ(back, plain);
}

TEST(ChannelCrypto, RsaOaepRoundTripAndPublicKeyForm) {
  auto kp = channelcrypto::RsaKeyPair::generate();
  const std::string &pub = kp->publicKeyHex();
  EXPECT_EQ(pub.size(), 320u);
  EXPECT_EQ(pub.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string secret = "001325a7d283bbbdc6ba09f2d8f1543fef7dc128740f2cd63a296c3c4dab1680";
  std::vector<uint8_t> cipher;
  ASSERT_TRUE(channelcrypto::encryptForPublicKey(pub, secret, cipher));
  EXPECT_EQ(cipher.size(), 128u);
  std::string plain;
  ASSERT_TRUE(kp->decrypt(cipher, plain));
  EXPECT_EQ(plain, secret);
  // One flipped bit breaks the OAEP padding, so decrypt must report failure instead of handing
  // back garbage.
  cipher[5] ^= 1;
  EXPECT_FALSE(kp->decrypt(cipher, plain));
}

// A viewer socket connected to a peer over loopback.
struct Pair {
  PeerListener listener;
  SocketIPv4 client;
  std::unique_ptr<PeerSocket> peer;
  // Connecting before accepting works on one thread because the system completes the connection in
  // the listening socket's backlog.
  Pair() {
    EXPECT_TRUE(client.connect("127.0.0.1", listener.port()));
    peer = listener.acceptFor(5000);
    EXPECT_TRUE(peer);
  }
  // Joins before asserting: a failed ASSERT returns at once, and destroying a thread that is still
  // joinable ends the program. The ASSERT leaves this function, not the test that called it.
  void exchange() {
    bool peerOk = false;
    std::thread t([&] { peerOk = peer->answerKeyExchange(); });
    bool ok = client.keyExchange();
    t.join();
    ASSERT_TRUE(ok);
    ASSERT_TRUE(peerOk);
  }
};

TEST(ChannelTransport, KeyExchangeDeliversTheSameKeyBothWays) {
  Pair p;
  p.exchange();
  EXPECT_EQ(p.client.mode(), ChannelTransport::kModeKeyed);
  auto *a = p.client.transport().keyMaterial();
  auto *b = p.peer->transport().keyMaterial();
  EXPECT_EQ(a->keyHex, b->keyHex);
  EXPECT_EQ(a->ivHex, b->ivHex);
  EXPECT_EQ(a->keyHex.size(), 32u);
}

TEST(ChannelTransport, PublicKeyTravelsAs320HexPlusZero) {
  Pair p;
  std::thread t([&] { p.client.keyExchange(); });
  char hello[321];
  p.peer->transport().rawRecvAll(hello, sizeof(hello));
  EXPECT_EQ(hello[320], '\0');
  // The length is 320 only if no zero comes earlier, so together with the check above it fixes the
  // form of the whole message.
  EXPECT_EQ(strlen(hello), 320u);
  // No reply is sent, so it is this close that lets the client's exchange return and the join
  // below finish.
  p.peer->close();
  t.join();
}

TEST(ChannelTransport, BadExchangeRepliesGiveFalse) {
  // A reply is hex text ended by a zero; std::string("abc", 4) takes in the literal's own
  // terminator. 256 digits stand for 128 bytes, the size of one RSA block, so the third reply is
  // well formed and has to be turned down at decryption.
  const std::string replies[] = {
      std::string("abc", 4),                    // short
      std::string(256, 'z') + std::string(1, '\0'),  // not hexadecimal
      std::string(256, 'a') + std::string(1, '\0'),  // hex, but not our ciphertext
      std::string(),                            // silent close
  };
  for (const auto &reply : replies) {
    Pair p;
    std::thread t([&] {
      char hello[321];
      p.peer->transport().rawRecvAll(hello, sizeof(hello));
      if (!reply.empty()) p.peer->transport().rawSendAll(reply.data(), reply.size());
      p.peer->close();
    });
    EXPECT_FALSE(p.client.keyExchange());
    t.join();
  }
}

TEST(ChannelTransport, FramedFramesRestartFromTheIv) {
  Pair p;
  p.exchange();
  p.client.setFramed();
  const char msg[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 14 is the 4-byte length plus the 10 data bytes.
  EXPECT_EQ(p.client.send(msg, 10), 14u);
  EXPECT_EQ(p.client.send(msg, 10), 14u);
  uint8_t raw[28];
  ASSERT_EQ(p.peer->transport().rawRecvAll(raw, 28), 28);
  EXPECT_EQ(raw[0], 10);
  EXPECT_EQ(raw[1] | raw[2] | raw[3], 0);
  // Equal plaintext gives equal frames only if the cipher starts over from the IV; a cipher
  // running on would make the second frame differ.
  EXPECT_EQ(memcmp(raw, raw + 14, 14), 0);
  EXPECT_NE(memcmp(raw + 4, msg, 10), 0);
}

TEST(ChannelTransport, FramedReceiveQueuesTheRestOfAFrame) {
  Pair p;
  p.exchange();
  p.client.setFramed();
  p.peer->setFramed();
  std::vector<uint8_t> frame(100);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  p.peer->writeFully(frame.data(), frame.size());
  uint8_t first[4];
  ASSERT_EQ(p.client.receive(first, 4), 4u);
  EXPECT_EQ(memcmp(first, frame.data(), 4), 0);
  // The frame was taken off the wire whole; of its 100 bytes 4 went to the caller and 96 stay
  // queued.
  EXPECT_EQ(p.client.transport().queuedBytes(), 96u);
  // Nothing more is on the wire: this must come from the queue alone.
  std::vector<uint8_t> rest(96);
  ASSERT_EQ(p.client.receive(rest.data(), 96), 96u);
  EXPECT_EQ(memcmp(rest.data(), frame.data() + 4, 96), 0);
}

TEST(ChannelTransport, QueueGrowsByDoublingForLargeFrames) {
  Pair p;
  p.exchange();
  p.client.setFramed();
  p.peer->setFramed();
  std::vector<uint8_t> big(150000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  // Written from a second thread because 150000 bytes may not fit the socket buffers, and the
  // write would then block until the client reads.
  std::thread t([&] { p.peer->writeFully(big.data(), big.size()); });
  uint8_t one;
  // Asking for one byte still brings in the whole frame, which forces the queue to grow.
  p.client.receive(&one, 1);
  EXPECT_EQ(p.client.transport().queueCapacity(), 200000u);  // 50000 -> 100000 -> 200000
  std::vector<uint8_t> rest(big.size() - 1);
  p.client.receive(rest.data(), rest.size());
  t.join();
  EXPECT_EQ(one, big[0]);
  EXPECT_EQ(memcmp(rest.data(), big.data() + 1, rest.size()), 0);
  EXPECT_EQ(p.client.transport().queueCapacity(), 50000u) << "the queue shrinks back once the large frame is read";
}

TEST(ChannelTransport, LargeReadsKeepTheQueueBounded) {
  // A reader asking for much at once (a large rectangle) is served in parts,
  // so the queue holds at most one part plus one frame, never the request.
  Pair p;
  p.exchange();
  p.client.setFramed();
  p.peer->setFramed();
  const size_t frame = 100000, frames = 30;
  std::vector<uint8_t> data(frame * frames);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
  std::thread t([&] {
    for (size_t k = 0; k < frames; ++k) p.peer->writeFully(data.data() + k * frame, frame);
  });
  std::vector<uint8_t> got(data.size());
  size_t done = 0, largestQueue = 0;
  while (done < got.size()) {
    // A receive may return less than was asked for, so the loop advances by what came.
    done += p.client.receive(got.data() + done, got.size() - done);
    largestQueue = std::max(largestQueue, p.client.transport().queueCapacity());
  }
  t.join();
  EXPECT_EQ(got, data);
  // Capacity grows by doubling and can end near twice what the queue holds, hence the factor 2.
  EXPECT_LE(largestQueue, 2 * (ChannelTransport::kMaxQueuedRead + frame));
  EXPECT_EQ(p.client.transport().queueCapacity(), 50000u);
}

TEST(ChannelTransport, StreamModeDecryptsCallForCall) {
  Pair p;
  p.exchange();
  uint8_t header[52];
  for (int i = 0; i < 52; ++i) header[i] = static_cast<uint8_t>(i * 3 + 1);
  p.client.send(header, 52);
  p.client.send(header, 52);
  uint8_t got[52];
  // Reads exactly as much as one send wrote, so both ciphers cover the same 52 bytes from the IV.
  p.peer->readFully(got, 52);
  EXPECT_EQ(memcmp(got, header, 52), 0);
  // Two receives of 26 each start from the IV: the second half comes out wrong.
  p.peer->readFully(got, 26);
  p.peer->readFully(got + 26, 26);
  EXPECT_EQ(memcmp(got, header, 26), 0);
  EXPECT_NE(memcmp(got + 26, header + 26, 26), 0);
}

TEST(ChannelTransport, BadFrameLengthsAndClosesEndTheReceive) {
  // The raw bytes are a little-endian length and whatever follows: 00 00 00 10 is 0x10000000 =
  // 268435456, FF FF FF FF is -1, and 50 0 0 0 1 2 3 promises 50 bytes but brings 3.
  struct Case {
    const char *name;
    std::vector<uint8_t> raw;
    const char *message;
  } cases[] = {
      {"zero length", {0, 0, 0, 0}, "Connection has been gracefully closed"},
      {"negative length", {0xFF, 0xFF, 0xFF, 0xFF}, "Connection has been gracefully closed"},
      {"oversized length", {0x00, 0x00, 0x00, 0x10}, "Encrypted frame of 268435456 bytes is too big"},
      {"closed mid-frame", {50, 0, 0, 0, 1, 2, 3}, "Connection has been gracefully closed"},
      {"closed mid-length", {50, 0}, "Connection has been gracefully closed"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    p.exchange();
    p.client.setFramed();
    // The shutdown after this ends the stream; without it the two cut-off cases would leave
    // receive waiting for the missing bytes.
    p.peer->transport().rawSendAll(c.raw.data(), c.raw.size());
    ::shutdown(p.peer->fd(), SHUT_WR);
    uint8_t buf[8];
    try {
      p.client.receive(buf, 8);
      ADD_FAILURE() << "receive succeeded";
    } catch (const IOException &e) {
      EXPECT_STREQ(e.getMessage(), c.message);
    }
  }
}

}  // namespace
