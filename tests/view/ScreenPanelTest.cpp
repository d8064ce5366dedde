#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include "base/log/LogWriter.h"
#include "decoding/FbUpdateNotifier.h"
#include "decoding/FrameBuffer.h"
#include "decoding/PixelFormat.h"
#include "session/PictureSource.h"
#include "view/CMainViewDlg.h"
#include "view/DesktopWindow.h"
#include "session/ViewerSessionOptions.h"

namespace {

// Creates the single QApplication on first use and hands out the same one afterwards. QApplication
// keeps a reference to argc and uses argv for its whole life, so both are static. It is not
// deleted before the process ends.
QApplication *app() {
  static int argc = 1;
  static char name[] = "screen_panel_test";
  static char *argv[] = {name, nullptr};
  static QApplication *a = [] {
    // Has to be set before the constructor runs, because Qt chooses its platform plugin there.
    // Offscreen lets the tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return a;
}

// Handling one event can post others, such as a resize that leads to a paint, so the queue is
// worked through several times.
void settle() {
  for (int i = 0; i < 5; ++i) app()->processEvents();
}

// A frame buffer in the 32-bit preset with a recognisable pattern.
void paintPattern(FrameBuffer &fb, int w, int h) {
  fb.setProperties(Dimension(w, h), ColorDepthPreset::pixelFormat(ColorDepthPreset::Bits32));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      *static_cast<uint32_t *>(fb.pixelAt(x, y)) = uint32_t((x * 7) & 0xff) << 16 | uint32_t((y * 3) & 0xff) << 8 | 0x40;
}

std::unique_ptr<FrameBuffer> patternFrameBuffer(int w, int h) {
  auto fb = std::make_unique<FrameBuffer>();
  paintPattern(*fb, w, h);
  return fb;
}

// A session's picture as the core keeps it (the shared frame buffer, its
// lock and notifier) and the source the view reads it through; the calls
// the notifier makes, under the lock.
struct TestPicture {
  LogWriter log;
  LocalMutex lock;
  FrameBuffer fb;
  FbUpdateNotifier notifier{&fb, &lock, &log};
  PictureSource source{&notifier};

  void resized(DesktopWindow &view) {
    AutoLock l(lock);
    view.onFrameBufferChanged(&fb);
  }
  void updated(DesktopWindow &view, const Rect &r) {
    AutoLock l(lock);
    view.onFrameBufferUpdate(&fb, r);
  }
};

// The panel keeps asking this object, so a test changes f and then notifies the panel. The setter
// writes back into f, which lets a test see that the panel reported a started capture.
struct FakeFacts : ScreenFactsSource {
  ScreenFacts f;
  ScreenFacts screenFacts() const override { return f; }
  void setLollipopScreenCaptureStarted(bool s) override { f.lollipopScreenCaptureStarted = s; }
};

TEST(DesktopWindow, PictureIsRoundedToMultiplesOfFourAndMatchesTheSource) {
  app();
  DesktopWindow view;
  view.resize(300, 600);
  TestPicture picture;
  view.setPictureSource(&picture.source);
  paintPattern(picture.fb, 1082, 2340);
  picture.resized(view);
  EXPECT_EQ(view.frameBufferSize(), Dimension(1084, 2340));
  picture.updated(view, Rect(0, 0, 1082, 2340));

  bool same = false;
  view.withFrameBuffer([&](const FrameBuffer *fb) {
    ASSERT_NE(fb, nullptr);
    auto expected = patternFrameBuffer(1082, 2340);
    same = fb->equalRectFrom(Rect(0, 0, 1082, 2340), expected.get(), 0, 0);
  });
  EXPECT_TRUE(same);
  QImage snap = view.snapshot();
  ASSERT_EQ(snap.size(), QSize(1084, 2340));
  EXPECT_EQ(snap.pixel(10, 20) & 0xffffff, ((10u * 7) & 0xff) << 16 | ((20u * 3) & 0xff) << 8 | 0x40);
  EXPECT_EQ(snap.pixel(1083, 5) & 0xffffff, 0u);  // the padding stays black

  // a rectangle reaching outside the frame buffer is clipped, not refused
  picture.fb.fillRectangle(Rect(1000, 2300, 1082, 2340), 0x00ff00);
  picture.updated(view, Rect(1000, 2300, 1100, 2400));
  EXPECT_EQ(view.snapshot().pixel(1050, 2320) & 0xffffff, 0x00ff00u);

  // no picture for an empty frame buffer
  picture.fb.setDimension(Dimension());
  picture.resized(view);
  EXPECT_EQ(view.frameBufferSize(), Dimension());
  EXPECT_TRUE(view.snapshot().isNull());
  // nor without a source
  view.setPictureSource(nullptr);
  paintPattern(picture.fb, 8, 8);
  picture.resized(view);
  EXPECT_TRUE(view.snapshot().isNull());
  settle();
}

TEST(DesktopWindow, PaintsThePictureScaledWithBlackAround) {
  app();
  DesktopWindow view;
  view.resize(200, 200);
  TestPicture picture;
  view.setPictureSource(&picture.source);
  picture.fb.setProperties(Dimension(100, 200), ColorDepthPreset::pixelFormat(ColorDepthPreset::Bits32));
  picture.fb.fillWithColor(255, 0, 0);
  picture.resized(view);
  picture.updated(view, Rect(0, 0, 100, 200));
  settle();
  QImage shot = view.grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(100, 100)), QColor(Qt::red));
  EXPECT_EQ(QColor(shot.pixel(10, 100)), QColor(Qt::black));   // left of the 100 px picture
  EXPECT_EQ(QColor(shot.pixel(190, 100)), QColor(Qt::black));
}

// What the window should show: the picture (the frame buffer with the
// margin up to multiples of 4 black) drawn with the painter's smooth
// scaling onto the fitted rectangle, black around it.
QImage expectedView(const DesktopWindow &view, const FrameBuffer &fb) {
  QImage out(view.size(), QImage::Format_RGB32);
  out.fill(Qt::black);
  const Rect pic = view.scaler().pictureRect();
  const Dimension d = fb.getDimension();
  QImage rounded((d.width + 3) & ~3, (d.height + 3) & ~3, QImage::Format_RGB32);
  rounded.fill(Qt::black);
  {
    QPainter r(&rounded);
    r.drawImage(0, 0, QImage(static_cast<const uchar *>(fb.getBuffer()), d.width, d.height, fb.bytesPerRow(),
                             QImage::Format_RGB32));
  }
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.drawImage(QRect(pic.left, pic.top, pic.getWidth(), pic.getHeight()), rounded, rounded.rect());
  return out;
}

// Largest difference of a colour channel, and how many pixels differ by
// more than a smoothing difference can explain.
std::pair<int, long> compare(const QImage &a, const QImage &b) {
  // Walks the size of the first image, so the second must be at least as large.
  int worst = 0;
  long far = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
      worst = std::max(worst, d);
      // Adds one for each pixel with a channel off by more than 24.
      far += d > 24;
    }
  return {worst, far};
}

// The window keeps only its picture at its own size, scaled out of the
// shared frame buffer where it changed: after zoom changes (new window
// sizes), with updates painted at once or gathered before a paint, and a
// new size without any update (the picture read again from the source), it
// shows what scaling the whole frame buffer shows; in portrait, landscape
// and sizes that need the black margin.
TEST(DesktopWindow, PartialUpdatesAfterZoomChangesShowTheWholePicture) {
  app();
  struct Step {
    QSize size;     // the window, or none to keep it
    Rect changed;   // empty: no update, only the new size
    bool paintFirst;  // a paint between the zoom change and the update
  };
  const std::vector<Step> steps = {{QSize(300, 600), Rect(100, 200, 700, 900), true},
                                   {QSize(200, 420), Rect(0, 1500, 1084, 1530), true},
                                   {QSize(250, 500), Rect(500, 0, 1084, 2340), false},
                                   {QSize(), Rect(3, 7, 5, 9), true},
                                   {QSize(330, 610), Rect(), true},
                                   {QSize(420, 700), Rect(0, 0, 1084, 2340), false}};
  const Dimension sizes[] = {{1084, 2340}, {1082, 2339}, {2340, 1080}};
  for (const Dimension &d : sizes) {
    DesktopWindow view;
    view.resize(300, 600);
    view.show();
    TestPicture picture;
    view.setPictureSource(&picture.source);
    FrameBuffer &fb = picture.fb;
    fb.setProperties(d, ColorDepthPreset::pixelFormat(ColorDepthPreset::Bits32));
    auto paintPart = [&](const Rect &part, int seed) {
      const Rect r = part.intersection(d.getRect());
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
          *static_cast<uint32_t *>(fb.pixelAt(x, y)) =
              uint32_t((x / 3 + seed * 50) & 0xff) << 16 | uint32_t((y / 5 + seed * 90) & 0xff) << 8 | uint32_t(seed * 60);
    };
    paintPart(d.getRect(), 0);
    picture.resized(view);
    picture.updated(view, d.getRect());
    settle();
    int seed = 1;
    for (const Step &s : steps) {
      SCOPED_TRACE(testing::Message() << "picture " << d.width << "x" << d.height << " window " << view.width() << "x"
                                      << view.height() << " seed " << seed);
      if (s.size.isValid()) view.resize(s.size);
      if (s.paintFirst) settle();
      if (!s.changed.isEmpty()) {
        paintPart(s.changed, seed++);
        picture.updated(view, s.changed);
      }
      settle();
      const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
      const auto [worst, far] = compare(shot, expectedView(view, fb));
      EXPECT_EQ(far, 0);
      EXPECT_LE(worst, 12);  // the painter blends with coarser weights when it shrinks
    }
  }
}

TEST(DesktopWindow, SixteenAndEightBitPicturesPaint) {
  app();
  for (int preset : {ColorDepthPreset::Bits16, ColorDepthPreset::Color256, ColorDepthPreset::Color8}) {
    DesktopWindow view;
    view.resize(64, 64);
    TestPicture picture;
    view.setPictureSource(&picture.source);
    picture.fb.setProperties(Dimension(64, 64), ColorDepthPreset::pixelFormat(preset));
    picture.fb.fillWithColor(255, 255, 255);
    picture.resized(view);
    picture.updated(view, Rect(0, 0, 64, 64));
    settle();
    QImage shot = view.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(32, 32)), QColor(Qt::white)) << preset;
    EXPECT_EQ(view.snapshot().pixel(5, 5) & 0xffffff, 0xffffffu) << preset;
  }
}

TEST(ScreenPanel, DeviceWithoutScreenShareShowsTheNoticeUntilAStillImage) {
  app();
  FakeFacts facts;
  // A device with neither the addon nor the capture service has no live picture to show.
  facts.f.addonSupported = false;
  facts.f.connected = true;
  CMainViewDlg panel;
  panel.setFactsSource(&facts);
  panel.resize(500, 800);
  panel.show();
  panel.onDeviceFactsReceived();
  panel.onConnected();
  settle();
  EXPECT_EQ(panel.labelText(), "The device doesn't support screen share function. ");
  EXPECT_TRUE(panel.control(CMainViewDlg::Label)->isVisible());
  // The capture button is shown as well, so the text takes the lower label position.
  EXPECT_EQ(panel.control(CMainViewDlg::Label)->geometry().top(), panel.currentFrame().rects().labelB.top);
  EXPECT_TRUE(panel.control(CMainViewDlg::CaptureRequest)->isVisible());
  EXPECT_FALSE(panel.control(CMainViewDlg::Home)->isVisible());
  EXPECT_FALSE(panel.desktopWindow()->isVisible());
  // The fake leaves hasCore unset, which gives Offline although connected is true. The notice
  // therefore does not depend on the access state being ViewOnly.
  EXPECT_EQ(panel.screenAccess(), ScreenAccess::Offline);  // no core

  // Thirteen bytes that no image format recognises must be refused with false, and the test then
  // goes on with a real picture.
  EXPECT_FALSE(panel.onStillImage(reinterpret_cast<const uint8_t *>("not a picture"), 13));
  QImage still(20, 40, QImage::Format_RGB32);
  still.fill(Qt::blue);
  QByteArray png;
  QBuffer buf(&png);
  // The buffer writes straight into png, which holds the encoded file once the save returns.
  buf.open(QIODevice::WriteOnly);
  still.save(&buf, "PNG");
  EXPECT_TRUE(panel.onStillImage(reinterpret_cast<const uint8_t *>(png.constData()), size_t(png.size())));
  // Working out the access state again must not bring the notice back over the still image.
  panel.applyAccessState();
  settle();
  EXPECT_FALSE(panel.control(CMainViewDlg::Label)->isVisible());
  QImage shot = panel.grab().toImage();
  // Saves the picture for looking at by hand, and only when the variable is set.
  if (qEnvironmentVariableIsSet("TIRV_TEST_SHOTS")) shot.save("/tmp/panel_still.png");
  const Rect s = panel.currentFrame().rects().screen;
  // The centre of the screen area is far from any blended edge, so the colour must match exactly.
  EXPECT_EQ(QColor(shot.pixel((s.left + s.right) / 2, (s.top + s.bottom) / 2)), QColor(Qt::blue));
}

TEST(ScreenPanel, FreezeBacklightAndCaptureServiceLabels) {
  app();
  FakeFacts facts;
  facts.f.connected = true;
  ViewerSessionOptions options;
  CMainViewDlg panel;
  panel.setFactsSource(&facts);
  panel.setSessionOptions(&options);
  panel.resize(500, 800);
  panel.show();
  panel.onDeviceFactsReceived();
  settle();
  EXPECT_FALSE(panel.control(CMainViewDlg::Label)->isVisible());
  EXPECT_TRUE(panel.control(CMainViewDlg::Home)->isVisible());

  // Only the notification is given here and the fact stays false, so the message must follow from
  // the call itself.
  panel.onScreenFrozen(true);
  EXPECT_EQ(panel.labelText(), "Pause Screen Transfer");
  EXPECT_TRUE(panel.control(CMainViewDlg::Centre)->isVisible());
  EXPECT_FALSE(panel.desktopWindow()->isVisible());
  const Rect b = panel.currentFrame().rects().labelB;
  EXPECT_EQ(panel.control(CMainViewDlg::Label)->geometry().top(), b.top);
  panel.onScreenFrozen(false);
  EXPECT_FALSE(panel.control(CMainViewDlg::Label)->isVisible());
  EXPECT_TRUE(panel.desktopWindow()->isVisible());

  // The backlight message comes and goes in the same way as the freeze message, with its own text.
  panel.onBacklightOff(true);
  EXPECT_EQ(panel.labelText(), "Screen Backlight Off");
  panel.onBacklightOff(false);
  EXPECT_FALSE(panel.isMessageShown());

  // a device that shares only through the capture service waits for it
  facts.f.addonSupported = false;
  // With the addon off and no control offered, the capture service is the only source of a
  // picture, and the text says that control is unavailable.
  facts.f.lollipopScreenshotSupported = true;
  panel.onDeviceFactsReceived();
  EXPECT_EQ(panel.labelText(), "Start Screen Share\n(Control Unavailable)");
  panel.onScreenFrozen(true);  // ignored while waiting
  EXPECT_EQ(panel.labelText(), "Start Screen Share\n(Control Unavailable)");
  // A successful start is expected to be passed on to the facts source before the panel takes the
  // message away, so the next line checks the fake.
  panel.onLollipopScreenCaptureResult(true);
  EXPECT_TRUE(facts.f.lollipopScreenCaptureStarted);
  EXPECT_FALSE(panel.control(CMainViewDlg::Label)->isVisible());
  EXPECT_TRUE(panel.desktopWindow()->isVisible());
  settle();
}

TEST(ScreenPanel, OrientationPicksFrameAndButtonsFollow) {
  app();
  FakeFacts facts;
  facts.f.width = 1080;
  facts.f.height = 1920;
  ViewerSessionOptions options;
  CMainViewDlg panel;
  panel.setFactsSource(&facts);
  panel.setSessionOptions(&options);
  panel.resize(400, 700);
  panel.show();
  panel.onDeviceFactsReceived();
  settle();
  // the fitted portrait picture keeps 9:16 and the buttons sit 3 px below it
  Rect s = panel.currentFrame().rects().screen;
  // The same numbers as in the layout test: 612 px of height give a width of 344 at 9:16.
  EXPECT_EQ(s, Rect(28, 36, 372, 648));
  EXPECT_EQ(panel.control(CMainViewDlg::Home)->geometry().top(), s.bottom + 3);
  // QRect takes a position and a size while Rect takes edges, so 372 - 28 = 344 and 648 - 36 =
  // 612.
  EXPECT_EQ(panel.desktopWindow()->geometry(), QRect(28, 36, 344, 612));

  panel.onScreenOrientationChanged(3);
  EXPECT_EQ(panel.currentFrame().kind(), PhoneFrameKind::Portrait);
  panel.onScreenOrientationChanged(4);
  EXPECT_EQ(panel.currentFrame().kind(), PhoneFrameKind::LandscapeReverse);
  s = panel.currentFrame().rects().screen;
  EXPECT_EQ(panel.control(CMainViewDlg::Home)->geometry().left(), s.right);  // buttons on the right
  // The options keep the number the device reported, not the frame kind chosen from it.
  EXPECT_EQ(options.getOrientation(), 4);

  // a fixed zoom larger than the panel brings scrolling
  facts.f.zoomPercent = 100;
  // Changing the fact alone does not move anything; the panel reads the zoom again when it lays
  // itself out.
  panel.relayout();
  // The frame is still the reversed landscape one, so the device's longer side of 1920 px is its
  // width at 100 %.
  EXPECT_EQ(panel.currentFrame().rects().screen.getWidth(), 1920);
  settle();
}

TEST(ScreenPanel, RecoveringShowsTheSpinnerOverTheLastPicture) {
  app();
  FakeFacts facts;
  facts.f.connected = true;
  CMainViewDlg panel;
  panel.setFactsSource(&facts);
  panel.resize(400, 700);
  panel.show();
  panel.onDeviceFactsReceived();
  auto fb = patternFrameBuffer(800, 1280);
  panel.onFrameBufferChanged(fb.get());
  panel.onFrameBufferUpdate(fb.get(), Rect(0, 0, 800, 1280));
  panel.onConnected();
  settle();

  // The facts are changed before the notification, because the panel reads them while it handles
  // the call.
  facts.f.connected = false;
  facts.f.abnormallyDisconnected = true;
  panel.onRecovering();
  settle();
  EXPECT_EQ(panel.screenAccess(), ScreenAccess::Recovering);
  // The label ends in an ellipsis, given as its three UTF-8 bytes and then a space, so it has to
  // be decoded with fromUtf8.
  EXPECT_EQ(panel.labelText(), QString::fromUtf8("Trying to recover the session\xE2\x80\xA6 "));
  EXPECT_FALSE(panel.desktopWindow()->isVisible());
  // The centre control must not accept a click while the recovery is running.
  EXPECT_FALSE(panel.control(CMainViewDlg::Centre)->isEnabled());
  EXPECT_FALSE(panel.desktopWindow()->isConnected()) << "no input goes to a broken session";

  facts.f.abnormallyDisconnected = false;
  facts.f.connected = true;
  panel.onRecovered();
  panel.onConnected();
  EXPECT_FALSE(panel.control(CMainViewDlg::Label)->isVisible());
  // No new frame buffer has been delivered since the break, so the picture must return without
  // waiting for an update.
  EXPECT_TRUE(panel.desktopWindow()->isVisible());
  EXPECT_TRUE(panel.desktopWindow()->isConnected());
  settle();
}

// A session that broke while the screen was frozen or dark comes back with
// the picture: the covering message was the broken session's, and the
// panel must not stay grey without picture or text.
TEST(ScreenPanel, RecoveryFromAFrozenOrDarkScreenShowsThePictureAgain) {
  app();
  struct Case {
    const char *name;
    // Sets the fact and sends the notification together, so that both the facts and the panel
    // agree that the screen is covered.
    std::function<void(CMainViewDlg &, FakeFacts &)> cover;
  };
  const Case cases[] = {
      {"frozen",
       [](CMainViewDlg &p, FakeFacts &f) {
         f.f.screenFrozen = true;
         p.onScreenFrozen(true);
       }},
      {"backlight off",
       [](CMainViewDlg &p, FakeFacts &f) {
         f.f.backlightOff = true;
         p.onBacklightOff(true);
       }},
  };
  for (const Case &c : cases) {
    FakeFacts facts;
    facts.f.connected = true;
    CMainViewDlg panel;
    panel.setFactsSource(&facts);
    panel.resize(400, 700);
    panel.show();
    panel.onDeviceFactsReceived();
    panel.onConnected();
    c.cover(panel, facts);
    settle();
    // Stops here if the cover never appeared, since the checks after the recovery would then pass
    // without showing anything.
    ASSERT_TRUE(panel.isMessageShown()) << c.name;
    ASSERT_FALSE(panel.desktopWindow()->isVisible()) << c.name;

    facts.f.connected = false;
    facts.f.abnormallyDisconnected = true;
    panel.onRecovering();
    settle();
    // the new session starts neither frozen nor dark (the controller clears
    // both when it connects)
    facts.f.abnormallyDisconnected = false;
    facts.f.connected = true;
    facts.f.screenFrozen = false;
    facts.f.backlightOff = false;
    // The facts are cleared above, but the panel gets no call that ends the freeze or the dark
    // screen. The recovery itself has to take the old message away.
    panel.onRecovered();
    panel.onConnected();
    settle();
    EXPECT_FALSE(panel.isMessageShown()) << c.name;
    EXPECT_TRUE(panel.desktopWindow()->isVisible()) << c.name;
    EXPECT_FALSE(panel.control(CMainViewDlg::Label)->isVisible()) << c.name;
    EXPECT_FALSE(panel.control(CMainViewDlg::Centre)->isVisible()) << c.name;
    // With hasCore unset the state does not become Controllable, so the check is only that
    // Recovering has ended.
    EXPECT_NE(panel.screenAccess(), ScreenAccess::Recovering) << c.name;

    // and the new session's own freeze still covers it
    facts.f.screenFrozen = true;
    // Clearing the old message must not leave the panel deaf to a later freeze. In the backlight
    // case this is also the first freeze the panel sees.
    panel.onScreenFrozen(true);
    EXPECT_EQ(panel.labelText(), "Pause Screen Transfer") << c.name;
    EXPECT_FALSE(panel.desktopWindow()->isVisible()) << c.name;
  }
}

}  // namespace
