#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/Exception.h"
#include "base/log/LogWriter.h"
#include "core/TcpConnection.h"
#include "sim/net/PeerSocket.h"
#include "tests/ProxyTunnel.h"

namespace {

std::string messageOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const Exception &e) {
    return e.getMessage();
  }
  return "(no exception)";
}

// Connects c while the listener's peer answers the key exchange; returns
// the peer (null when nothing arrived).
std::unique_ptr<PeerSocket> connectWithPeer(TcpConnection &c, PeerListener &listener) {
  std::unique_ptr<PeerSocket> peer;
  std::thread t([&] {
    peer = listener.acceptFor(5000);
    if (peer && !peer->answerKeyExchange()) ADD_FAILURE() << "the peer's key exchange failed";
  });
  c.connect();
  t.join();
  return peer;
}

TEST(TcpConnection, Preconditions) {
  TcpConnection a;
  EXPECT_EQ(messageOf([&] { a.inputGate(); }), "Connecting has not been established");
  EXPECT_EQ(messageOf([&] { a.outputGate(); }), "Connection has not been established");
  a.bind("", 0);
  EXPECT_EQ(messageOf([&] { a.bind("127.0.0.1", 1); }), "Tcp-connection already bound");
  EXPECT_EQ(messageOf([&] { a.connect(); }), "Connection parameters (host, port, socket, gates) is empty.");
  EXPECT_EQ(messageOf([&] { a.inputGate(); }), "Connecting has not been established");
}

TEST(TcpConnection, FailedConnectShowsAtTheFirstWrite) {
  uint16_t closedPort;
  {
    PeerListener l;
    closedPort = l.port();
  }
  TcpConnection c;
  c.bind("127.0.0.1", closedPort);
  c.connect();  // completes although nothing listens
  RfbOutputGate *out = c.outputGate();
  EXPECT_EQ(messageOf([&] {
              AutoLock l(out);
              out->writeU32(1);
              out->flush();
            }),
            "Failed to send data from socket.");
}

// A peer that answers the key exchange with junk: the connection is shut
// down before anything else goes out (the session header would otherwise
// travel under a key nobody agreed on), and the first write fails.
TEST(TcpConnection, AFailedKeyExchangeSendsNothingMore) {
  PeerListener listener;
  TcpConnection c;
  c.bind("127.0.0.1", listener.port());
  std::unique_ptr<PeerSocket> peer;
  std::thread t([&] {
    peer = listener.acceptFor(5000);
    if (!peer) return;
    char hello[321];
    peer->transport().rawRecvAll(hello, sizeof(hello));
    std::vector<char> junk(257, 'Z');
    junk.back() = 0;
    peer->transport().rawSendAll(junk.data(), junk.size());
  });
  c.connect();
  t.join();
  ASSERT_TRUE(peer);
  RfbOutputGate *out = c.outputGate();
  EXPECT_EQ(messageOf([&] {
              AutoLock l(out);
              out->writeU32(1);
              out->flush();
            }),
            "Failed to send data from socket.");
  char after[16];
  EXPECT_EQ(peer->transport().rawRecv(after, sizeof(after)), 0) << "bytes arrived after the failed exchange";
}

TEST(TcpConnection, EncryptedFramedRoundTripAndCloseUnblocksReader) {
  PeerListener listener;
  TcpConnection c;
  c.bind("127.0.0.1", listener.port());
  std::unique_ptr<PeerSocket> peer = connectWithPeer(c, listener);
  ASSERT_TRUE(peer);
  c.socket()->setFramed();
  peer->setFramed();

  RfbOutputGate *out = c.outputGate();
  out->setCounting(true);
  {
    AutoLock l(out);
    out->writeU16(0xBEEF);
    out->writeU32(42);
    out->flush();
  }
  EXPECT_EQ(out->byteCount(), 6u);
  DataInputStream peerIn(peer.get());
  EXPECT_EQ(peerIn.readU16(), 0xBEEF);
  EXPECT_EQ(peerIn.readU32(), 42u);

  DataOutputStream peerOut(peer.get());
  peerOut.writeU32(0xFFFFFF20);
  RfbInputGate *in = c.inputGate();
  EXPECT_EQ(in->readS32(), -224);

  // A reader blocked on the channel is woken by close with an IOException.
  std::string readerError;
  std::thread reader([&] { readerError = messageOf([&] { in->readByte(); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.close();
  reader.join();
  EXPECT_EQ(readerError, "Connection has been gracefully closed");
}

// A connection whose direct connect fails goes through the proxy it was
// handed, to the host and port it was bound to, and the session runs over the
// tunnel. The direct connect fails on a closed port, or on a name that only
// the proxy can resolve (corporate networks): the name goes to the proxy as
// it was given.
TEST(TcpConnection, GoesThroughTheHandedProxyWhenTheDirectConnectFails) {
  uint16_t closedPort;
  {
    PeerListener l;
    closedPort = l.port();
  }
  for (const std::string host : {"127.0.0.1", "relay.invalid"}) {
    SCOPED_TRACE(host);
    PeerListener listener;
    ProxyTunnel proxy(listener.port());
    LogWriter log;  // the connect's log line names the address where it resolves
    TcpConnection c(&log);
    c.setProxyFactory(proxy.factory());
    c.bind(host, closedPort);
    std::unique_ptr<PeerSocket> peer = connectWithPeer(c, listener);
    ASSERT_TRUE(peer);
    EXPECT_EQ(proxy.asked(), std::vector<std::string>{host + ":" + std::to_string(closedPort)});
    RfbOutputGate *out = c.outputGate();
    {
      AutoLock l(out);
      out->writeU32(0x01020304);
      out->flush();
    }
    DataInputStream peerIn(peer.get());
    EXPECT_EQ(peerIn.readU32(), 0x01020304u);
  }
}

// Stopping a session shuts the sockets down from another thread while the
// connecting thread may be replacing the descriptor: every shutdown must hit
// the live descriptor or none (run under ThreadSanitizer by
// scripts/tsan-tests), and a connection made meanwhile stays usable.
TEST(TcpConnection, ShutdownFromAnotherThreadWhileReconnecting) {
  PeerListener listener;
  SocketIPv4 socket;
  std::atomic<bool> started{false}, done{false};
  std::thread stopper([&] {
    started = true;
    while (!done.load()) {
      socket.shutdownQuietly();
      std::this_thread::yield();
    }
  });
  while (!started.load()) std::this_thread::yield();
  for (int i = 0; i < 200; ++i)
    if (socket.connect("127.0.0.1", listener.port())) listener.acceptFor(1000);
  done = true;
  stopper.join();
  ASSERT_TRUE(socket.connect("127.0.0.1", listener.port()));
  std::unique_ptr<PeerSocket> peer = listener.acceptFor(5000);
  ASSERT_TRUE(peer);
  const uint8_t byte = 7;
  EXPECT_EQ(socket.send(&byte, 1), 1u);
}

}  // namespace
