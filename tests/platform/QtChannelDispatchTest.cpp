/*
 * Checks that an endpoint tied to a QObject runs its handler in the Qt event loop of the main
 * thread. Senders run on other threads through std::async, while the test thread pumps events
 * until their futures are ready. The order of destruction matters too: the endpoint goes before
 * the window, and a message still queued then has to be answered as failed.
 */
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <future>

#include "platform/LocalEndpoint.h"
#include "platform/QtChannelDispatch.h"
#include "tests/platform/ChannelTestSupport.h"

namespace {

using namespace std::chrono_literals;

class QtChannelDispatchTest : public ChannelDirFixture {};

// Runs the event loop until the future is ready (or 10 s passed).
template <class T> bool pumpUntil(std::future<T> &f) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls without blocking, since a plain get() would stop the event loop that the replies depend
  // on.
  while (f.wait_for(0ms) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST_F(QtChannelDispatchTest, HandlersRunOnTheGuiThreadAndRepliesCarryTheirResult) {
  int argc = 1;
  char name[] = "test";
  char *argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  MessageLog log;
  // Declared outside the block so that it outlives the window and the endpoint.
  std::future<int64_t> orphan;
  {
    // Declared before the endpoint and so destroyed after it.
    QObject window;
    LocalEndpoint endpoint;
    dispatchOnQtThread(endpoint, &window);
    endpoint.setHandler([&log](const ChannelMessage &m) { return log.take(m, m.message + 1000); });
    const int64_t handle = endpoint.start(0);

    auto posted = std::async(std::launch::async, [handle] { return localchannel::postMessage(handle, 1, 0, 0); });
    auto sent = std::async(std::launch::async, [handle] { return localchannel::sendMessage(handle, 2, 0, 0); });
    auto copied =
        std::async(std::launch::async, [handle] { return localchannel::sendCopyData(handle, 3, 3, {9, 9}); });
    ASSERT_TRUE(pumpUntil(sent));
    ASSERT_TRUE(pumpUntil(copied));
    ASSERT_TRUE(pumpUntil(posted));
    EXPECT_TRUE(posted.get());
    EXPECT_EQ(sent.get(), 1002);
    EXPECT_EQ(copied.get(), 1003);
    // A post returns before its handler has run, so its log entry may need more rounds of events.
    for (int i = 0; i < 500 && log.size() < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(log.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(log.threadAt(i), std::this_thread::get_id());

    // A message still queued when the window goes is answered as failed at
    // once: the endpoint stops first, then the window's queued events go.
    orphan = std::async(std::launch::async, [handle] { return localchannel::sendMessage(handle, 4, 0, 0); });
    std::this_thread::sleep_for(300ms);  // let it reach the queue
  }
  auto started = std::chrono::steady_clock::now();
  // No events are pumped before this get(), so the answer has to come from the teardown.
  EXPECT_EQ(orphan.get(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  QCoreApplication::processEvents();
  EXPECT_EQ(log.size(), 3u);
}

}  // namespace
