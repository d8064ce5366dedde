#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "decoding/CursorPainter.h"
#include "decoding/FbUpdateNotifier.h"
#include "decoding/Region.h"
#include "tests/decoding/DecodingTestSupport.h"

using dectest::makeFb;
using dectest::pixelAt;

TEST(RegionTest, MergesAndListsInBandOrder) {
  Region r;
  EXPECT_TRUE(r.isEmpty());
  r.addRect(Rect(5, 5, 5, 9));  // empty: ignored
  EXPECT_TRUE(r.isEmpty());
  r.addRect(Rect(0, 0, 4, 2));
  r.addRect(Rect(4, 0, 8, 2));  // touching, same band: one rectangle
  r.addRect(Rect(0, 0, 4, 2));  // repeated
  EXPECT_EQ(r.getRectVector(), std::vector<Rect>({Rect(0, 0, 8, 2)}));

  r.addRect(Rect(2, 1, 3, 6));
  EXPECT_EQ(r.getRectVector(), std::vector<Rect>({Rect(0, 0, 8, 2), Rect(2, 2, 3, 6)}));
  Region copy(r);
  r.clear();
  EXPECT_TRUE(r.isEmpty());
  EXPECT_FALSE(copy.isEmpty());
  EXPECT_EQ(copy.getBounds(), Rect(0, 0, 8, 6));

  // Coordinates beyond 16 bits are clamped, never wrapped around.
  Region big(Rect(-40000, 0, 40000, 1));
  EXPECT_EQ(big.getRectVector(), std::vector<Rect>({Rect(-32768, 0, 32767, 1)}));
}

namespace {

constexpr uint32_t kScreen = 0x202020;
constexpr uint32_t kCursor = 0xff0000;

// A 4 x 4 cursor whose mask keeps every pixel but the top-left one.
void setCursor(CursorPainter &p, Point hotSpot = Point(0, 0)) {
  std::vector<uint32_t> pixels(16, kCursor);
  uint8_t mask[4] = {0x70, 0xf0, 0xf0, 0xf0};
  p.setNewCursor(hotSpot, 4, 4, pixels.data(), mask);
}

}  // namespace

TEST(CursorPainterTest, PaintsOnlyWithShapeAndPositionAndRestores) {
  LogWriter log;
  auto fb = makeFb(4, 10, 10, kScreen);
  CursorPainter painter(fb.get(), &log);

  setCursor(painter);
  EXPECT_TRUE(painter.paint().isEmpty()) << "no position known yet";
  EXPECT_TRUE(painter.erase().isEmpty());

  painter.setPointerPos(Point(2, 3));
  EXPECT_EQ(painter.paint(), Rect(2, 3, 6, 7));
  EXPECT_EQ(pixelAt(*fb, 2, 3), kScreen) << "masked out";
  EXPECT_EQ(pixelAt(*fb, 3, 3), kCursor);
  EXPECT_EQ(pixelAt(*fb, 5, 6), kCursor);
  EXPECT_EQ(painter.erase(), Rect(2, 3, 6, 7));
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 10; x++) ASSERT_EQ(pixelAt(*fb, x, y), kScreen);

  painter.setIgnoreCursorUpdate(true);
  EXPECT_TRUE(painter.paint().isEmpty());
  EXPECT_TRUE(painter.erase().isEmpty());
  painter.setIgnoreCursorUpdate(false);

  // A 0 x 0 shape is never drawn.
  painter.setNewCursor(Point(0, 0), 0, 0, nullptr, nullptr);
  EXPECT_TRUE(painter.paint().isEmpty());
}

TEST(CursorPainterTest, CursorOverTheEdgeTouchesOnlyTheInside) {
  LogWriter log;
  auto fb = makeFb(4, 6, 6, kScreen);
  fb->fillRectangle(Rect(0, 0, 1, 1), 0x0000ff);
  CursorPainter painter(fb.get(), &log);
  setCursor(painter, Point(3, 3));
  painter.setPointerPos(Point(1, 1));
  Rect r = painter.paint();
  EXPECT_EQ(r, Rect(-2, -2, 2, 2));
  EXPECT_EQ(pixelAt(*fb, 0, 0), kCursor);
  EXPECT_EQ(pixelAt(*fb, 1, 1), kCursor);
  EXPECT_EQ(pixelAt(*fb, 2, 2), kScreen);
  EXPECT_EQ(painter.erase(), Rect(-2, -2, 2, 2));
  EXPECT_EQ(pixelAt(*fb, 0, 0), 0x0000ffu);
  EXPECT_EQ(pixelAt(*fb, 1, 1), kScreen);
}

namespace {

// Records what the notifier delivers; can check the frame buffer while the
// cursor is drawn and throw on a chosen call.
class RecordingListener : public FbUpdateListener {
public:
  void onFrameBufferRectUpdated(const FrameBuffer *fb, const Rect *rect) override {
    std::unique_lock<std::mutex> l(m_mutex);
    updates.push_back(*rect);
    if (probe.x >= 0) probed.push_back(pixelAt(*fb, probe.x, probe.y));
    m_cv.notify_all();
    if (throwOnCall == int(updates.size())) throw Exception(std::string("listener failed"));
  }
  void onFrameBufferResized(const FrameBuffer *fb) override {
    std::unique_lock<std::mutex> l(m_mutex);
    resized.push_back(fb->getDimension());
    m_cv.notify_all();
  }
  bool waitForUpdates(size_t n) {
    std::unique_lock<std::mutex> l(m_mutex);
    return m_cv.wait_for(l, std::chrono::seconds(10), [&] { return updates.size() >= n; });
  }

  std::vector<Rect> updates;
  std::vector<Dimension> resized;
  std::vector<uint32_t> probed;
  Point probe{-1, -1};
  int throwOnCall = 0;

private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
};

// The notifier's delivery pass runs under the frame-buffer lock; taking it
// after the last expected call returns once the pass is over.
void waitForPassEnd(LocalMutex &fbLock) { AutoLock l(fbLock); }

struct NotifierFixture : ::testing::Test {
  LogWriter log;
  LocalMutex fbLock;
  std::unique_ptr<FrameBuffer> fb = makeFb(4, 20, 20, kScreen);
  RecordingListener listener;
};

}  // namespace

// Rectangles added before the listener arrives are all delivered in its
// first pass, which makes the merging observable without timing games.
TEST_F(NotifierFixture, MergesRectanglesIntoTheRegion) {
  FbUpdateNotifier n(fb.get(), &fbLock, &log);
  n.addRectangle(Rect(0, 0, 5, 5));
  n.addRectangle(Rect(0, 0, 5, 5));
  n.addRectangle(Rect(5, 0, 9, 5));
  n.addRectangle(Rect(3, 3, 3, 8));  // empty
  n.addListener(&listener);
  ASSERT_TRUE(listener.waitForUpdates(1));
  n.wake();
  waitForPassEnd(fbLock);
  n.terminate();
  n.wait();
  EXPECT_EQ(listener.updates, std::vector<Rect>({Rect(0, 0, 9, 5)}));
  EXPECT_TRUE(listener.resized.empty());
}

TEST_F(NotifierFixture, NewSizeDropsPendingAndReportsWholeFrame) {
  FbUpdateNotifier n(fb.get(), &fbLock, &log);
  n.addRectangle(Rect(1, 1, 3, 3));
  n.onNewSize();
  n.addListener(&listener);
  ASSERT_TRUE(listener.waitForUpdates(1));
  waitForPassEnd(fbLock);
  n.terminate();
  n.wait();
  EXPECT_EQ(listener.resized, std::vector<Dimension>({Dimension(20, 20)}));
  EXPECT_EQ(listener.updates, std::vector<Rect>({Rect(0, 0, 20, 20)}));
}

TEST_F(NotifierFixture, CursorShownDuringDeliveryOnlyAndMovesWithPointer) {
  FbUpdateNotifier n(fb.get(), &fbLock, &log);
  std::vector<uint32_t> pixels(16, kCursor);
  uint8_t mask[4] = {0xf0, 0xf0, 0xf0, 0xf0};
  n.setNewCursor(Point(0, 0), 4, 4, pixels.data(), mask);
  listener.probe = Point(11, 11);
  n.addListener(&listener);
  // A shape without a position draws nothing: the first pass delivers no rectangle.
  n.updatePointerPos(Point(10, 10));
  ASSERT_TRUE(listener.waitForUpdates(1));
  waitForPassEnd(fbLock);
  EXPECT_EQ(listener.updates[0], Rect(10, 10, 14, 14));
  EXPECT_EQ(listener.probed[0], kCursor) << "the view copies the cursor";
  EXPECT_EQ(pixelAt(*fb, 11, 11), kScreen) << "and it is gone afterwards";

  // Moving: the next pass delivers the new cursor area and the old one.
  n.updatePointerPos(Point(2, 2));
  ASSERT_TRUE(listener.waitForUpdates(3));
  waitForPassEnd(fbLock);
  std::vector<Rect> second(listener.updates.begin() + 1, listener.updates.end());
  EXPECT_EQ(second, std::vector<Rect>({Rect(2, 2, 6, 6), Rect(10, 10, 14, 14)}));
  EXPECT_EQ(listener.probed[2], kScreen) << "old area arrives without the cursor";

  // Ignoring cursor updates: the old area is delivered once more, clean.
  n.setIgnoreCursorUpdate(true);
  ASSERT_TRUE(listener.waitForUpdates(4));
  waitForPassEnd(fbLock);
  EXPECT_EQ(listener.updates[3], Rect(2, 2, 6, 6));
  EXPECT_FALSE(n.getCursorPainter()->isPainted());
  n.terminate();
  n.wait();
  EXPECT_EQ(listener.updates.size(), 4u);
}

TEST_F(NotifierFixture, ThrowingListenerLosesRestOfPassButCursorIsErased) {
  FbUpdateNotifier n(fb.get(), &fbLock, &log);
  std::vector<uint32_t> pixels(4, kCursor);
  uint8_t mask[2] = {0xc0, 0xc0};
  n.setNewCursor(Point(0, 0), 2, 2, pixels.data(), mask);
  n.updatePointerPos(Point(15, 15));
  n.addRectangle(Rect(0, 0, 2, 2));
  n.addRectangle(Rect(0, 5, 2, 7));
  listener.throwOnCall = 1;
  n.addListener(&listener);
  ASSERT_TRUE(listener.waitForUpdates(1));
  waitForPassEnd(fbLock);
  EXPECT_EQ(listener.updates.size(), 1u);
  EXPECT_FALSE(n.getCursorPainter()->isPainted());
  EXPECT_EQ(pixelAt(*fb, 15, 15), kScreen);

  // The thread goes on with the next pass.
  listener.throwOnCall = 0;
  n.addRectangle(Rect(8, 8, 9, 9));
  n.wake();
  ASSERT_TRUE(listener.waitForUpdates(2));
  n.terminate();
  n.wait();
}

// A notifier that never gets a listener never starts its thread, so its end
// waits for nothing; once terminated, a late listener starts none either and
// hears nothing.
TEST_F(NotifierFixture, TerminatesWithoutListener) {
  auto n = std::make_unique<FbUpdateNotifier>(fb.get(), &fbLock, &log);
  n->addRectangle(Rect(0, 0, 1, 1));
  n->wake();
  EXPECT_EQ(n->threadId(), std::thread::id()) << "a thread started without a listener";
  n->terminate();
  n->addListener(&listener);
  EXPECT_EQ(n->threadId(), std::thread::id()) << "a listener added after terminate() started the thread";
  n.reset();  // returns: there is no thread to wait for
  EXPECT_TRUE(listener.updates.empty());
}

namespace {

// Removes listeners from inside its own call (itself, or another one).
class RemovingListener : public RecordingListener {
public:
  void onFrameBufferRectUpdated(const FrameBuffer *fb, const Rect *rect) override {
    RecordingListener::onFrameBufferRectUpdated(fb, rect);
    if (notifier != nullptr)
      for (FbUpdateListener *l : toRemove) notifier->removeListener(l);
  }
  FbUpdateNotifier *notifier = nullptr;
  std::vector<FbUpdateListener *> toRemove;
};

}  // namespace

// Every listener sees the same passes; one added twice hears each call once.
TEST_F(NotifierFixture, EveryListenerReceivesEveryPass) {
  RecordingListener second;
  FbUpdateNotifier n(fb.get(), &fbLock, &log);
  // Both listen before the first pass: the thread starts with the first one.
  n.addListener(&listener);
  n.addListener(&second);
  n.addListener(&listener);
  n.onNewSize();
  ASSERT_TRUE(listener.waitForUpdates(1));
  ASSERT_TRUE(second.waitForUpdates(1));
  n.addRectangle(Rect(2, 2, 6, 6));
  n.wake();
  ASSERT_TRUE(listener.waitForUpdates(2));
  ASSERT_TRUE(second.waitForUpdates(2));
  waitForPassEnd(fbLock);
  n.terminate();
  n.wait();
  const std::vector<Rect> expected({Rect(0, 0, 20, 20), Rect(2, 2, 6, 6)});
  EXPECT_EQ(listener.updates, expected);
  EXPECT_EQ(second.updates, expected);
  EXPECT_EQ(listener.resized, std::vector<Dimension>({Dimension(20, 20)}));
  EXPECT_EQ(second.resized, std::vector<Dimension>({Dimension(20, 20)}));
}

// A listener that joins once the picture has its size (a view attached
// while the session already runs) is given the size and the whole frame in
// its own pass, with the cursor drawn in as the others saw it; the others
// are not given the frame again.
TEST_F(NotifierFixture, LateListenerIsGivenTheWholeFrame) {
  RecordingListener late;
  FbUpdateNotifier n(fb.get(), &fbLock, &log);
  std::vector<uint32_t> pixels(16, kCursor);
  std::vector<uint8_t> mask(4, 0xf0);
  n.setNewCursor(Point(0, 0), 4, 4, pixels.data(), mask.data());
  n.updatePointerPos(Point(8, 8));
  n.addListener(&listener);
  n.onNewSize();
  // the first pass: the whole frame, then the cursor's area
  ASSERT_TRUE(listener.waitForUpdates(2));
  waitForPassEnd(fbLock);
  const size_t before = listener.updates.size();

  late.probe = Point(9, 9);
  n.addListener(&late);
  ASSERT_TRUE(late.waitForUpdates(1));
  waitForPassEnd(fbLock);
  // the next change reaches both
  n.addRectangle(Rect(0, 0, 1, 1));
  n.wake();
  ASSERT_TRUE(late.waitForUpdates(2));
  ASSERT_TRUE(listener.waitForUpdates(before + 1));
  waitForPassEnd(fbLock);
  n.terminate();
  n.wait();
  EXPECT_EQ(late.resized, std::vector<Dimension>({Dimension(20, 20)}));
  ASSERT_GE(late.updates.size(), 1u);
  EXPECT_EQ(late.updates[0], Rect(0, 0, 20, 20));
  EXPECT_EQ(late.probed[0], kCursor) << "the whole frame shows the cursor as the others saw it";
  EXPECT_EQ(listener.resized, std::vector<Dimension>({Dimension(20, 20)}));
  for (size_t i = before; i < listener.updates.size(); ++i)
    EXPECT_NE(listener.updates[i], Rect(0, 0, 20, 20)) << "the others are not given the whole frame again";
  EXPECT_EQ(pixelAt(*fb, 9, 9), kScreen) << "the cursor is out of the frame buffer after the passes";
}

// A listener that joins before any size is delivered waits for the size
// pass, which tells it once.
TEST_F(NotifierFixture, EarlyListenerHearsTheSizeOnce) {
  FbUpdateNotifier n(fb.get(), &fbLock, &log);
  n.addListener(&listener);
  n.onNewSize();
  ASSERT_TRUE(listener.waitForUpdates(1));
  n.addRectangle(Rect(1, 1, 2, 2));
  n.wake();
  ASSERT_TRUE(listener.waitForUpdates(2));
  waitForPassEnd(fbLock);
  n.terminate();
  n.wait();
  EXPECT_EQ(listener.resized, std::vector<Dimension>({Dimension(20, 20)}));
  EXPECT_EQ(listener.updates, std::vector<Rect>({Rect(0, 0, 20, 20), Rect(1, 1, 2, 2)}));
}

// A listener that removes itself and the next listener during a pass: the
// rest of the pass skips both, the next passes reach only the one left, and
// the removed ones may go right after the call (ASan sees a late call).
TEST_F(NotifierFixture, RemovingDuringDeliveryIsSafe) {
  auto remover = std::make_unique<RemovingListener>();
  auto victim = std::make_unique<RecordingListener>();
  RecordingListener last;
  FbUpdateNotifier n(fb.get(), &fbLock, &log);
  remover->notifier = &n;
  remover->toRemove = {remover.get(), victim.get()};
  // All three listen before there is anything to deliver: the thread starts
  // with the first one, and a pass begun before the others were added would
  // have nothing left for them.
  n.addListener(remover.get());
  n.addListener(victim.get());
  n.addListener(&last);
  n.addRectangle(Rect(0, 0, 2, 2));
  n.addRectangle(Rect(0, 5, 2, 7));  // two rectangles: the remover is called once only
  n.wake();
  ASSERT_TRUE(last.waitForUpdates(2));
  waitForPassEnd(fbLock);
  EXPECT_EQ(remover->updates.size(), 1u);
  EXPECT_TRUE(victim->updates.empty());
  remover.reset();
  victim.reset();

  n.addRectangle(Rect(8, 8, 9, 9));
  n.wake();
  ASSERT_TRUE(last.waitForUpdates(3));
  n.terminate();
  n.wait();
  EXPECT_EQ(last.updates.back(), Rect(8, 8, 9, 9));
}

namespace {

// Holds its call until released, to catch a removal that does not wait.
class BlockingListener : public RecordingListener {
public:
  void onFrameBufferRectUpdated(const FrameBuffer *fb, const Rect *rect) override {
    RecordingListener::onFrameBufferRectUpdated(fb, rect);
    std::unique_lock<std::mutex> l(m_mutex);
    m_entered = true;
    m_cv.notify_all();
    m_cv.wait(l, [&] { return m_released; });
    m_returned = true;
  }
  void waitEntered() {
    std::unique_lock<std::mutex> l(m_mutex);
    m_cv.wait(l, [&] { return m_entered; });
  }
  void release() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_released = true;
    m_cv.notify_all();
  }
  bool returned() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_returned;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_entered = false;
  bool m_released = false;
  bool m_returned = false;
};

}  // namespace

// Removal from another thread returns only after the call under way has
// returned, so the listener may be destroyed at once.
TEST_F(NotifierFixture, RemovalWaitsForTheCallUnderWay) {
  BlockingListener blocking;
  FbUpdateNotifier n(fb.get(), &fbLock, &log);
  n.addRectangle(Rect(0, 0, 2, 2));
  n.addListener(&blocking);
  blocking.waitEntered();
  std::atomic<bool> removed{false};
  bool returnedBeforeRemoval = false;
  std::thread remover([&] {
    n.removeListener(&blocking);
    returnedBeforeRemoval = blocking.returned();
    removed = true;
  });
  // Gives the remover the time to block on the call under way (the check
  // holds either way; without the pause it would rarely see the fault).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  blocking.release();
  remover.join();
  EXPECT_TRUE(removed);
  EXPECT_TRUE(returnedBeforeRemoval) << "removeListener returned while the listener was still in its call";
  n.addRectangle(Rect(4, 4, 6, 6));
  n.wake();
  n.terminate();
  n.wait();
  EXPECT_EQ(blocking.updates.size(), 1u);
}

// The rectangles of an update that is still being decoded while the thread
// delivers the previous one wait for the update's end (wake), and arrive
// together in one pass: one repaint per update, never its first part alone.
TEST_F(NotifierFixture, AnUpdateIsHandedOverWholeWhileTheThreadIsBusy) {
  BlockingListener blocking;
  FbUpdateNotifier n(fb.get(), &fbLock, &log);
  n.addRectangle(Rect(0, 0, 2, 2));
  n.wake();
  n.addListener(&blocking);
  blocking.waitEntered();
  n.addRectangle(Rect(0, 10, 5, 12));  // the next update's first rectangle
  blocking.release();
  // Gives a pass that would take the first part alone the time to run (the
  // check holds either way; without the pause it would rarely see the fault).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  n.addRectangle(Rect(5, 10, 9, 12));
  n.wake();
  ASSERT_TRUE(blocking.waitForUpdates(2));
  waitForPassEnd(fbLock);
  n.terminate();
  n.wait();
  EXPECT_EQ(blocking.updates, std::vector<Rect>({Rect(0, 0, 2, 2), Rect(0, 10, 9, 12)}));
}
