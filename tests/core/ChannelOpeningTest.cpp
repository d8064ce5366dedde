#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "core/RemoteViewerCore.h"
#include "core/SideBySide.h"
#include "tests/core/ScriptedServer.h"

namespace {

using namespace std::chrono_literals;

// One side of runSideBySide: finishes, fails at once, or waits until the
// other side aborts it and then fails the way a closed connection does.
class Side {
public:
  enum Kind { Finishes, FailsAtOnce, WaitsForAbort };
  Side(Kind kind, std::string name) : m_kind(kind), m_name(std::move(name)) {}
  void run() {
    if (m_kind == FailsAtOnce) throw IOException(m_name + " failed");
    if (m_kind == WaitsForAbort) {
      std::unique_lock<std::mutex> l(m_mutex);
      if (!m_cv.wait_for(l, 10s, [this] { return m_aborted; })) throw IOException(m_name + " was never aborted");
      l.unlock();
      m_ended = true;
      throw IOException(m_name + " closed by the other side");
    }
    m_ended = true;
  }
  void abort() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_aborted = true;
    m_cv.notify_all();
  }
  bool aborted() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_aborted;
  }
  bool ended() const { return m_ended; }

private:
  Kind m_kind;
  std::string m_name;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_aborted = false;
  std::atomic<bool> m_ended{false};
};

TEST(ChannelOpening, TheFirstFailureAbortsTheOtherSideAndIsTheOneReported) {
  struct Case {
    Side::Kind first, second;
    const char *thrown;  // nullptr: returns normally
    bool firstAborted, secondAborted;
  };
  const Case cases[] = {
      {Side::Finishes, Side::Finishes, nullptr, false, false},
      {Side::FailsAtOnce, Side::WaitsForAbort, "channel 1 failed", false, true},
      {Side::WaitsForAbort, Side::FailsAtOnce, "channel 2 failed", true, false},
      {Side::Finishes, Side::FailsAtOnce, "channel 2 failed", true, false},
  };
  for (const Case &c : cases) {
    Side one(c.first, "channel 1"), two(c.second, "channel 2");
    std::string thrown;
    try {
      runSideBySide([&] { one.run(); }, [&] { one.abort(); }, [&] { two.run(); }, [&] { two.abort(); });
    } catch (const Exception &e) {
      thrown = e.getMessage();
    }
    EXPECT_EQ(thrown, c.thrown ? c.thrown : "") << c.thrown;
    EXPECT_EQ(one.aborted(), c.firstAborted) << c.thrown;
    EXPECT_EQ(two.aborted(), c.secondAborted) << c.thrown;
    // Both sides are over when it returns: the second side's thread is joined.
    if (c.second != Side::FailsAtOnce) {
      EXPECT_TRUE(two.ended()) << c.thrown;
    }
    if (c.first != Side::FailsAtOnce) {
      EXPECT_TRUE(one.ended()) << c.thrown;
    }
  }
}

// The public key of the exchange about to be answered, read without taking
// it off the socket.
std::string peekPublicKey(PeerSocket &s) {
  char hello[321];
  for (int i = 0; i < 1000; ++i) {
    pollfd p{s.fd(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(s.fd(), hello, sizeof(hello), MSG_PEEK);
    if (n <= 0) break;
    if (n == static_cast<ssize_t>(sizeof(hello))) return std::string(hello, 320);
    std::this_thread::sleep_for(1ms);
  }
  return std::string();
}

// Both channels are connected before the relay answers any exchange (one
// after the other, the second would not even connect yet), and each of the
// four exchanges offers a key pair of its own.
TEST(ChannelOpening, BothChannelsOpenAtOnceAndEveryExchangeHasItsOwnKey) {
  PeerListener listener;
  RemoteViewerCore core;
  core.getChannel1()->bind("127.0.0.1", listener.port());
  core.getChannel2()->bind("127.0.0.1", listener.port());
  core.setServerNumber(5);
  RecordingListener events;
  core.start(&events, true);

  std::unique_ptr<PeerSocket> a = listener.acceptFor(10000);
  std::unique_ptr<PeerSocket> b = listener.acceptFor(10000);
  ASSERT_TRUE(a && b) << "the second channel waited for the first";
  std::set<std::string> keys;
  std::unique_ptr<PeerSocket> *sockets[] = {&a, &b};
  uint8_t header[2][52];
  for (int i = 0; i < 2; ++i) {
    keys.insert(peekPublicKey(**sockets[i]));
    ASSERT_TRUE((*sockets[i])->answerKeyExchange());
    (*sockets[i])->readFully(header[i], sizeof(header[i]));
  }
  // channel 1 names itself with 620 (0x026C) in its header
  if (header[0][0] != 0x6C) std::swap(a, b);
  for (int i = 0; i < 2; ++i) {
    keys.insert(peekPublicKey(**sockets[i]));
    ASSERT_TRUE((*sockets[i])->answerKeyExchange());
    (*sockets[i])->setFramed();
  }
  keys.erase(std::string());
  EXPECT_EQ(keys.size(), 4u);

  ScriptedServer::Session s;
  s.ch1 = a.get();
  s.ch2 = b.get();
  s.in1 = std::make_unique<DataInputStream>(s.ch1);
  s.in2 = std::make_unique<DataInputStream>(s.ch2);
  s.handshake();
  EXPECT_TRUE(events.waitFor("connected"));
  core.stop();
  core.waitTermination();
}

// Channel 2 cannot connect while channel 1 waits for a relay that never
// answers its first exchange (the listener never even accepts): the session
// ends at once with one disconnect, not when the relay or a deadline lets
// channel 1 go.
TEST(ChannelOpening, AFailedChannelEndsTheOtherOneMidExchange) {
  PeerListener listener;
  uint16_t closedPort;
  {
    PeerListener gone;
    closedPort = gone.port();
  }
  RemoteViewerCore core;
  core.getChannel1()->bind("127.0.0.1", listener.port());
  core.getChannel2()->bind("127.0.0.1", closedPort);
  RecordingListener events;
  core.start(&events, true);
  const bool ended = events.waitFor("disconnect:", 20s);
  core.stop();
  core.waitTermination();
  ASSERT_TRUE(ended);
  EXPECT_EQ(events.endings().size(), 1u);
  EXPECT_FALSE(events.has("connected"));
}

}  // namespace
