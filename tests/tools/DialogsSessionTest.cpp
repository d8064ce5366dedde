// The chat panel and the settings, invitation, URL and verification-key
// dialogs in a running session: the main window against the simulated
// broker, relay and phone (with its customer), and a supporter program
// stand-in on the local channel, all in this process.
#include <gtest/gtest.h>

#include "tests/controller/QtPump.h"
#include "tests/controller/ViewerTestHome.h"

#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "base/TextCodec.h"
#include "decoding/FrameBuffer.h"
#include "platform/LocalChannel.h"
#include "platform/LocalEndpoint.h"
#include "session/PlovernestProperties.h"
#include "app/viewer/CTirvalescopeDlg.h"
#include "session/supporter/SupporterProtocol.h"
#include "session/verification/CDlgPassword.h"
#include "sim/broker/BrokerSim.h"
#include "sim/device/DeviceServer.h"
#include "sim/device/ServerMessages.h"
#include "sim/device/SimDevice.h"
#include "sim/mobile/MobileAgentHandler.h"
#include "sim/rfb/PixelFormat.h"
#include "tools/chat/CChatView.h"
#include "tools/chat/CMainChatDlg.h"
#include "tools/chat/ChatLogic.h"
#include "tools/invite/CInviteDlg.h"
#include "tools/invite/CPushUrlDlg.h"
#include "tools/health/CSessionHealthDlg.h"
#include "tools/note/CSessionNoteDlg.h"
#include "session/commands/CommandIds.h"
#include "tools/settings/CSettingDlg.h"
#include "view/CMainViewDlg.h"
#include "view/DesktopWindow.h"
#include "session/ViewerSessionOptions.h"

namespace {

namespace fs = std::filesystem;

// Session::start() calls this before it makes a widget, because Qt needs the QApplication to exist
// first.
QApplication *app() { return viewertest::app("dialogs_session_test", 300); }

// The supporter program: answers the request for agents with its list (to
// the window that asked, from a worker, since the asker waits for the
// reply) and records every message.
struct SupporterStandIn {
  LocalEndpoint endpoint;
  // Guards `received` between the endpoint's handler, which appends to it, and messages(), which
  // copies it for the test.
  std::mutex mutex;
  std::vector<ChannelMessage> received;
  std::vector<supporter::AgentEntry> agents;
  // Kept so the destructor can join them: a std::thread destroyed while still joinable ends the
  // process.
  std::vector<std::thread> workers;

  SupporterStandIn() {
    endpoint.setHandler([this](const ChannelMessage &m) -> int64_t {
      std::lock_guard<std::mutex> g(mutex);
      received.push_back(m);
      // Only a plain message counts as the request, not a copy-data one with the same number. The
      // asker's handle comes in lParam. The worker gets copies of the handles and the list, so it
      // uses nothing of this object once the handler has returned and released the mutex.
      if (m.kind != ChannelKind::CopyData && m.message == supporter::RequestAgentList) {
        const int64_t asker = m.lParam;
        const auto list = agents;
        const int64_t self = endpoint.handle();
        workers.emplace_back([asker, list, self] {
          localchannel::sendCopyData(asker, self, supporter::AgentListAck, supporter::encodeAgentList(list));
        });
      }
      return 1;
    });
    // The handler is set before the endpoint starts, so a first message cannot arrive while there
    // is nothing to take it.
    endpoint.start(0);
  }
  ~SupporterStandIn() {
    // The endpoint is stopped before the joins because its handler is what adds to `workers`; the
    // loop must not walk a vector that is still growing.
    endpoint.stop();
    for (auto &t : workers) t.join();
  }
  // Returns a copy made under the lock, so a test can loop over it while more messages arrive. A
  // reference would let the vector reallocate under the loop.
  std::vector<ChannelMessage> messages() {
    std::lock_guard<std::mutex> g(mutex);
    return received;
  }
  bool has(uint32_t message) {
    for (const ChannelMessage &m : messages())
      if (m.message == message) return true;
    return false;
  }
};

// One complete session per test. Set `extraArgs` if needed, call start(), then wait for
// connected() before touching the frame buffer or the device's log. The destructor takes
// everything down, and tests that read a report let it run first by closing a scope around the
// session.
struct Session {
  std::unique_ptr<devsim::DeviceServer> device;
  std::unique_ptr<BrokerSim> broker;
  std::unique_ptr<CPlovernestProperties> props;
  std::unique_ptr<SupporterStandIn> supporter;
  std::unique_ptr<CTirvalescopeDlg> dlg;
  // The texts of the viewer's message boxes in the order shown, filled by the messageBoxShown
  // signal. Tests take entries out, or check that none came.
  QStringList boxes;
  // more of the viewer's command line (e.g. "-M", "0")
  std::vector<std::string> extraArgs;

  // Builds the parts in the order of their addresses: the device's relay port goes to the broker,
  // and the broker's port and the supporter's channel handle go on the viewer's command line. Each
  // has to be running before the next one asks for its number.
  void start(std::vector<supporter::AgentEntry> agents = {}) {
    app();
    devsim::DeviceServerConfig cfg;
    cfg.relayPort = 0;
    cfg.serverNum = 1;
    // viewShowsDeviceIn() takes the phone's picture and the view's buffer at different moments, so
    // a picture that changed by itself in between would count as a mismatch.
    cfg.device.fps = 0;
    cfg.device.fixedClock = "10:20:30";
    cfg.echoEvents = false;
    device = std::make_unique<devsim::DeviceServer>(cfg);
    device->setMobileHandlerFactory(mobileAgentFactory(&device->mobileCommands(), MobileDeviceData()));
    device->start();
    BrokerSim::Relay relay;
    relay.port = device->relayPort();
    broker = std::make_unique<BrokerSim>(relay);
    broker->start();
    supporter = std::make_unique<SupporterStandIn>();
    supporter->agents = std::move(agents);
    props = std::make_unique<CPlovernestProperties>();
    std::vector<std::string> args{"tirvalescope", "-T", "ticket", "-serverIP", "127.0.0.1", "-serverPort",
                                  std::to_string(broker->port()), "-H", std::to_string(supporter->endpoint.handle()),
                                  "-A", "7"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    dlg = std::make_unique<CTirvalescopeDlg>(args, props.get());
    // Connected before initialise(), so that a box shown while the window is being set up is
    // recorded too.
    QObject::connect(dlg.get(), &CTirvalescopeDlg::messageBoxShown, [this](const QString &t) { boxes << t; });
    dlg->initialise([](ViewerSessionOptions &o) {
      o.setIgnoreShapeUpdates(true);
      o.setJpegQualityLevel(-1);
    });
    dlg->show();
  }

  // The connected flag alone is not enough: the view's frame buffer may still have no size then,
  // and the picture tests read from it. Both have to hold within the timeout.
  bool connected(int timeoutMs = 60000) {
    return pumpUntil([this] { return props->connected.load() && dlg->mainView()->desktopWindow()->frameBufferSize().width > 0; },
                     timeoutMs);
  }

  // Gives null when the panel is missing or of another class. last() and entries() use the result
  // directly, so they need a window with its chat panel in place.
  CMainChatDlg *chat() const { return qobject_cast<CMainChatDlg *>(dlg->panel(CTirvalescopeDlg::Panel::ChatPanel)); }

  // Keeps the Qt loop turning while it waits, since the viewer's window works on this same thread.
  // The count covers the whole log, so a line logged before the call satisfies it at once; to
  // prove a new line, compare counts taken before and after.
  bool deviceLogged(const std::string &text, int timeoutMs = 10000) {
    return pumpUntil([&] { return device->events().count(text) > 0; }, timeoutMs);
  }

  // The text of the newest entry of a kind.
  QString last(CChatView::Entry::Kind kind) const {
    const auto &all = chat()->view()->entries();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->kind == kind) return it->html;
    // With no entry of that kind the text is null, so a comparison inside pumpUntil simply stays
    // false until the entry arrives.
    return QString();
  }

  size_t entries(CChatView::Entry::Kind kind) const {
    size_t n = 0;
    // The comparison adds 1 or 0: for the entries Agent, Client, Agent, the count of Agent is 2.
    for (const auto &e : chat()->view()->entries()) n += e.kind == kind;
    return n;
  }

  // The window goes first, while the properties, supporter, broker and device it works with still
  // exist. The broker and device are checked for null because start() may not have run.
  ~Session() {
    dlg.reset();
    supporter.reset();
    if (broker) broker->stop();
    if (device) device->stop();
  }
};

// sendEvent() delivers straight to the widget before it returns, so neither keyboard focus nor an
// active window is needed, and the caller can check the effect on the next line. It does not take
// ownership, which is why the event may live on the stack.
void pressEnter(QWidget *w, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, modifiers);
  QCoreApplication::sendEvent(w, &press);
}

// A visible top-level widget of type T, if any.
template <class T> T *visibleTopLevel() {
  // Hidden widgets are passed over, because Qt lists a dialog here for as long as it exists, shown
  // or not. With several matches the first in Qt's list is returned.
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *t = qobject_cast<T *>(w); t && t->isVisible()) return t;
  return nullptr;
}

void saveShot(QWidget *w, const char *name) {
  // Pictures are written only when the environment names a folder; otherwise this does nothing and
  // the test runs the same.
  if (const char *dir = getenv("TIRV_TEST_SHOTS")) w->grab().save(QString::fromUtf8(dir) + "/" + name);
}

// The 8-bit picture the view holds equals the phone's picture as the device
// packs it into that pixel format.
// The view holds the device's picture in the given format. At 8 bits a
// pixel the device sends only lossless encodings, so every sample must be
// equal; at 16 bits it may send photo-like areas as JPEG, so each component
// may be a few levels off and a hundredth of the samples (edges) further.
bool viewShowsDeviceIn(Session &s, const simrfb::PixelFormat &pf) {
  const simrfb::OwnedImage frame = s.device->device()->snapshot();
  const simrfb::PixelPacker packer(pf);
  const bool lossy = pf.bitsPerPixel > 8;
  const int tolerance = lossy ? 3 : 0;
  // Compares the red, green and blue parts one by one, because a difference of the packed values
  // says nothing about colour. With a red maximum of 31 and a shift of 11, 0xA000 holds red 20;
  // against red 23 it is within the tolerance of 3, against 24 it is not. With tolerance 0 the
  // parts must be equal.
  auto near = [&](uint32_t a, uint32_t b) {
    const uint16_t max[3] = {pf.redMax, pf.greenMax, pf.blueMax};
    const uint8_t shift[3] = {pf.redShift, pf.greenShift, pf.blueShift};
    for (int c = 0; c < 3; ++c)
      if (std::abs(int((a >> shift[c]) & max[c]) - int((b >> shift[c]) & max[c])) > tolerance) return false;
    return true;
  };
  bool same = false;
  s.dlg->mainView()->desktopWindow()->withFrameBuffer([&](const FrameBuffer *fb) {
    // Right after a format change the view may have no buffer yet, or one of the old depth. `same`
    // then stays false, and the callers poll this function until the new frames are in.
    if (fb == nullptr || fb->bitsPerPixel() != pf.bitsPerPixel) {
      if (getenv("TIRV_DEBUG_COMPARE")) fprintf(stderr, "view has %d bits a pixel\n", fb ? fb->bitsPerPixel() : 0);
      return;
    }
    size_t samples = 0, off = 0;
    // Every third pixel of every third row is compared, about a ninth of the picture. The
    // coordinates are the phone's, so the view's buffer must be at least as large as the phone's
    // picture.
    for (int y = 0; y < frame.height; y += 3)
      for (int x = 0; x < frame.width; x += 3) {
        const uint8_t *p = static_cast<const uint8_t *>(fb->pixelAt(x, y));
        // A 16-bit pixel is put together low byte first: the bytes 0x34 0x12 give 0x1234.
        uint32_t value = pf.bitsPerPixel == 8 ? p[0] : pf.bitsPerPixel == 16 ? uint32_t(p[0] | p[1] << 8) : 0;
        ++samples;
        if (near(value, packer.pack(frame.at(x, y)))) continue;
        ++off;
        if (getenv("TIRV_DEBUG_COMPARE") && off == 1)
          fprintf(stderr, "mismatch at %d,%d: view %x device %x (bpp %d)\n", x, y, value, packer.pack(frame.at(x, y)),
                  fb->bitsPerPixel());
        // In a lossless format one wrong sample settles it, and `same` is still false here.
        if (!lossy) return;
      }
    // Multiplied instead of divided, so no fraction is lost: 5000 samples allow 50 to be off, 51
    // fail. A lossless comparison gets here only with `off` at 0.
    same = off * 100 <= samples;
  });
  return same;
}

// Follows texts in both directions: from the input box through send() to the device's log and the
// conversation, and from the device back into the conversation. The bubble counts build on each
// other from step to step, so a step added in the middle shifts the later expected numbers.
TEST(ChatPanel, ChatsBothWaysInEveryModeAndShowsNotices) {
  Session s;
  s.start();
  ASSERT_TRUE(s.connected());
  CMainChatDlg *chat = s.chat();
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(chat->view()->isPageReady());
  EXPECT_EQ(chat->title(), "Chat");
  EXPECT_FALSE(chat->leftButton()->isEnabled());

  // mode 0: a chat text, the technician's bubble, the customer's answer
  chat->input()->setPlainText("  Hello, can you see the screen?  ");
  // The blanks around the text are gone both in the device's log and in the bubble, while those
  // between the words stay.
  pressEnter(chat->input());
  EXPECT_TRUE(chat->input()->toPlainText().isEmpty());
  ASSERT_TRUE(s.deviceLogged("text chat: Hello, can you see the screen?"));
  ASSERT_EQ(s.entries(CChatView::Entry::Agent), 1u);
  EXPECT_EQ(s.last(CChatView::Entry::Agent), "Hello, can you see the screen?");
  ASSERT_TRUE(pumpUntil([&] { return s.entries(CChatView::Entry::Client) == 1; }, 10000)) << "no answer";
  EXPECT_EQ(s.last(CChatView::Entry::Client), "Yes, of course.");
  EXPECT_TRUE(pumpUntil([&] { return s.device->device()->typedText() == "ME: Yes, of course."; }, 5000))
      << s.device->device()->typedText();

  // Ctrl+Enter is a new line, not a send
  chat->input()->setPlainText("two");
  // The cursor goes to the start so the place of the break shows: it lands before the word and
  // gives "\ntwo".
  chat->input()->moveCursor(QTextCursor::Start);
  pressEnter(chat->input(), Qt::ControlModifier);
  EXPECT_EQ(chat->input()->toPlainText(), "\ntwo");
  chat->input()->clear();

  // mode 1: a message the device shows
  chat->onRight();
  EXPECT_EQ(chat->title(), "Send Message");
  chat->input()->setPlainText("Please restart the app");
  chat->send();
  ASSERT_TRUE(s.deviceLogged("short message: Please restart the app"));
  EXPECT_EQ(s.entries(CChatView::Entry::Agent), 2u);
  EXPECT_TRUE(pumpUntil([&] { return s.device->device()->typedText() == "MSG: Please restart the app"; }, 5000));

  // mode 2: typed for the customer, not shown in the conversation
  chat->onRight();
  EXPECT_EQ(chat->title(), "Multi Language Input");
  EXPECT_FALSE(chat->rightButton()->isEnabled());
  const size_t before = s.entries(CChatView::Entry::Agent);
  chat->input()->setPlainText("비밀번호 1234");
  chat->send();
  ASSERT_TRUE(s.deviceLogged("text entered for the customer: 비밀번호 1234"));
  // That no bubble appears cannot be waited for, so the loop runs a little to give a wrong one
  // time to show before the count is compared.
  pumpUntil([] { return false; }, 200);
  EXPECT_EQ(s.entries(CChatView::Entry::Agent), before);
  chat->onUnicode();
  EXPECT_EQ(chat->mode(), chat::Mode::Chat);

  // only blanks: the box empties, no bubble
  chat->input()->setPlainText("   ");
  chat->send();
  EXPECT_TRUE(chat->input()->toPlainText().isEmpty());
  EXPECT_EQ(s.entries(CChatView::Entry::Agent), before);

  // the device's notice of the session start, and the agent's own notices
  EXPECT_TRUE(pumpUntil([&] { return s.last(CChatView::Entry::System) == "The agent gathered system information."; }, 3000));
  s.dlg->addSystemNotice("The agent captured screen.");
  ASSERT_TRUE(pumpUntil([&] { return s.last(CChatView::Entry::System) == "The agent captured screen."; }, 3000));

  // a customer text with two lines keeps its break
  s.device->broadcast(devsim::servermsg::textChat(0, "first\nsecond"));
  // Entries are kept as HTML, so the line feed is expected back as a <br/> element.
  ASSERT_TRUE(pumpUntil([&] { return s.entries(CChatView::Entry::Client) == 2; }, 5000));
  EXPECT_EQ(s.last(CChatView::Entry::Client), "first<br/>second");

  saveShot(chat, "chat_panel.png");
  saveShot(s.dlg.get(), "chat_main_window.png");
  EXPECT_TRUE(s.boxes.isEmpty()) << s.boxes.join("; ").toStdString();
}

TEST(ChatPanel, DeviceTextsShowAsTextWhateverTheyHold) {
  Session s;
  s.start();
  ASSERT_TRUE(s.connected());
  CChatView *view = s.chat()->view();
  using Kind = CChatView::Entry::Kind;

  s.device->executeCommand("chat <img src=\"http://127.0.0.1:9/x.png\"> <a href=\"http://127.0.0.1:9/\">link</a>");
  ASSERT_TRUE(pumpUntil([&] { return s.entries(Kind::Client) == 1; }, 10000));
  EXPECT_TRUE(view->toPlainText().contains("<img src=\"http://127.0.0.1:9/x.png\"> <a href=\"http://127.0.0.1:9/\">link</a>"))
      << view->toPlainText().toStdString();
  // toHtml() writes a literal "<" as "&lt;", so "<img" or "<a " can be found here only if the
  // device's text had been taken as markup.
  const QString html = view->document()->toHtml();
  EXPECT_FALSE(html.contains("<img")) << html.toStdString();
  EXPECT_FALSE(html.contains("<a ")) << html.toStdString();

  // a text far beyond a screenful
  simrfb::Bytes raw{15, 0, 0, 0};
  // The length field counts bytes, not characters: 50000 letters make 100000 bytes in UTF-16. The
  // header has the same layout as in the short message written out by hand further down.
  const std::vector<uint8_t> text = textcodec::utf8ToUtf16le(std::string(50000, 'w'));
  simrfb::appendU32(raw, uint32_t(text.size()));
  raw.insert(raw.end(), text.begin(), text.end());
  s.device->broadcast(raw);
  ASSERT_TRUE(pumpUntil([&] { return s.entries(Kind::Client) == 2; }, 10000));
  const QString shown = s.last(Kind::Client);
  // The shown text is cut to the limit and three dots are added, hence the + 3.
  EXPECT_EQ(shown.size(), qsizetype(chat::kMaxEntryChars + 3));
  EXPECT_TRUE(shown.endsWith("..."));

  // a lone high surrogate, BEL and 'A'

  s.device->broadcast(simrfb::Bytes{15, 0, 0, 0, 0, 0, 0, 6, 0x00, 0xD8, 0x07, 0x00, 0x41, 0x00});
  ASSERT_TRUE(pumpUntil([&] { return s.entries(Kind::Client) == 3; }, 10000));
  // Three code units go in and two characters come out: the lone surrogate 0xD800 becomes U+FFFD,
  // the control character 0x07 is dropped, and "A" stays. The literal is in two pieces because "A"
  // is a hex digit and would otherwise be read as part of the \xBD escape.
  EXPECT_EQ(s.last(Kind::Client), QString::fromUtf8("\xEF\xBF\xBD" "A"));
  EXPECT_TRUE(s.props->connected.load());
}

TEST(SettingsDialog, EightBitColourReachesTheDeviceAndDecodes) {
  Session s;
  s.start();
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.dlg->menuCommands().run(32821));
  CSettingDlg *settings = s.dlg->settingsDialog();
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(settings->isVisible());
  EXPECT_EQ(settings->colourSlider()->value(), 4);
  EXPECT_EQ(settings->qualitySlider()->value(), 1);
  EXPECT_EQ(settings->colourName()->text(), "32bit");
  // a second open brings the same dialog forward
  ASSERT_TRUE(s.dlg->menuCommands().run(32821));
  EXPECT_EQ(s.dlg->settingsDialog(), settings);

  // "Default" fills the controls and applies nothing
  const size_t formatsBefore = s.device->events().count("set pixel format");
  settings->colourSlider()->setValue(0);
  settings->qualitySlider()->setValue(2);
  EXPECT_EQ(settings->colourName()->text(), "8color");
  settings->recordField()->setText("/somewhere/else/");
  settings->defaultButton()->click();
  EXPECT_EQ(settings->colourSlider()->value(), 4);
  EXPECT_EQ(settings->qualitySlider()->value(), 1);
  EXPECT_EQ(settings->colourName()->text(), "8color");  // names follow the sliders only when they move
  EXPECT_EQ(settings->recordField()->text().toStdString(), CPlovernestProperties::defaultRecordFolder());
  // Gives a format message sent by mistake time to reach the device before the count is compared.
  pumpUntil([] { return false; }, 300);
  EXPECT_EQ(s.device->events().count("set pixel format"), formatsBefore);
  EXPECT_EQ(s.props->colorDepth.load(), 4);

  // "256color" (8 bits a pixel) with "Apply": the device changes format, the dialog stays
  settings->colourSlider()->setValue(2);
  settings->qualitySlider()->setValue(2);
  EXPECT_EQ(settings->colourName()->text(), "256color");
  EXPECT_EQ(settings->qualityName()->text(), "High");
  saveShot(settings, "settings_dialog.png");
  settings->applyButton()->click();
  EXPECT_TRUE(settings->isVisible());
  EXPECT_EQ(s.props->colorDepth.load(), 2);
  EXPECT_EQ(s.props->pictureQuality.load(), 2);
  EXPECT_EQ(s.dlg->sessionOptions()->getJpegQualityLevel(), 8);
  EXPECT_EQ(s.dlg->sessionOptions()->getCompressionLevel(), 9);
  ASSERT_TRUE(s.deviceLogged("updates now sent in pixel format"));
  // Colour depth and quality were both changed, yet one "Apply" sends the pixel format once.
  EXPECT_EQ(s.device->events().count("set pixel format"), formatsBefore + 1);
  // The preset has the same index as the colour slider: slider 2 is compared with preset(2), and
  // slider 3 with preset(3) below.
  const simrfb::PixelFormat eightBit = simrfb::PixelFormat::preset(2);
  EXPECT_TRUE(s.deviceLogged("set pixel format " + eightBit.toString()));
  EXPECT_TRUE(pumpUntil([&] { return viewShowsDeviceIn(s, eightBit); }, 20000)) << "8-bit frames do not decode right";
  EXPECT_TRUE(pumpUntil([&] { return s.dlg->statusText().contains("256color"); }, 3000));
  saveShot(s.dlg.get(), "settings_8bit_main_window.png");

  // "OK" applies and closes
  settings->colourSlider()->setValue(3);
  settings->okButton()->click();
  // The dialog is gone only some turns of the event loop after the click, so the pointer is polled
  // until the window gives null.
  ASSERT_TRUE(pumpUntil([&] { return s.dlg->settingsDialog() == nullptr; }, 3000));
  EXPECT_TRUE(pumpUntil([&] { return viewShowsDeviceIn(s, simrfb::PixelFormat::preset(3)); }, 20000));
  if (getenv("TIRV_DEBUG_COMPARE"))
    for (const std::string &line : s.device->events().lines()) fprintf(stderr, "device: %s\n", line.c_str());
  EXPECT_TRUE(s.boxes.isEmpty()) << s.boxes.join("; ").toStdString();
}

TEST(InviteDialog, ListFromTheSupporterAndTheInvitationReachesDeviceAndSupporter) {
  Session s;
  s.start({{"agent01", "Kim"}, {"agent02", "Lee"}});
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.dlg->menuCommands().run(32774));
  CInviteDlg *invite = s.dlg->inviteDialog();
  ASSERT_NE(invite, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return invite->list()->rowCount() == 2; }, 10000));
  EXPECT_EQ(invite->list()->item(1, 0)->text(), "agent02");
  EXPECT_EQ(invite->list()->item(1, 1)->text(), "Lee");
  bool asked = false;
  for (const ChannelMessage &m : s.supporter->messages())
    if (m.message == supporter::RequestAgentList)
      asked = m.wParam == 7 && m.lParam == invite->channelHandle();
  EXPECT_TRUE(asked);

  // a list that does not parse is dropped; the shown one stays
  std::atomic<int64_t> bad{-1};
  // sendCopyData() waits for the receiver's reply, and the dialog can reply only while this thread
  // runs the event loop. The call therefore sits on a thread of its own, and the loop below is
  // pumped before the join; joining first would leave both sides waiting.
  std::thread sender([&] {
    bad = localchannel::sendCopyData(invite->channelHandle(), 0, supporter::AgentListAck, {3, 0, 0, 0, 'x', 'y'});
  });
  ASSERT_TRUE(pumpUntil([&] { return bad.load() != -1; }, 6000));
  sender.join();
  // -1 stood for "no reply yet"; 0 is the dialog's reply to a list it refused.
  EXPECT_EQ(bad.load(), 0);
  pumpUntil([] { return false; }, 200);
  EXPECT_EQ(invite->list()->rowCount(), 2);
  saveShot(invite, "invite_dialog.png");

  // empty identifier: the message, the dialog stays
  invite->inviteButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return !s.boxes.isEmpty(); }, 3000));
  // Taken out rather than read, so the list is empty again and the wait for the supporter's answer
  // at the end cannot be satisfied by this old text.
  EXPECT_EQ(s.boxes.takeFirst(), "Input Agent ID.");
  EXPECT_TRUE(invite->isVisible());

  invite->list()->selectRow(1);
  EXPECT_EQ(invite->idField()->text(), "agent02");
  invite->inviteButton()->click();
  ASSERT_TRUE(s.deviceLogged("screen share request"));
  EXPECT_EQ(s.props->inviteAgentID.get(), "agent02");
  ASSERT_TRUE(pumpUntil([&] { return s.supporter->has(supporter::InviteAgent); }, 10000));
  for (const ChannelMessage &m : s.supporter->messages())
    if (m.message == supporter::InviteAgent) {
      supporter::InviteRequest r;
      std::string error;
      ASSERT_TRUE(supporter::decodeInviteRequest(m.payload.data(), m.payload.size(), r, error));
      EXPECT_EQ(r.agentId, "agent02");
      EXPECT_EQ(r.sessionIndex, 7);
    }
  EXPECT_TRUE(pumpUntil([&] { return s.dlg->inviteDialog() == nullptr; }, 3000));

  // the supporter's answer is shown
  supporter::InviteAnswer answer;
  answer.result = 0;
  answer.agentName = "Lee";
  // On a thread of its own for the same reason as the broken list above: the main window replies
  // from the loop pumped here.
  std::thread ack([&] {
    localchannel::sendCopyData(s.dlg->channelHandle(), s.supporter->endpoint.handle(), supporter::InviteAgentAck,
                               supporter::encodeInviteAnswer(answer));
  });
  ASSERT_TRUE(pumpUntil([&] { return !s.boxes.isEmpty(); }, 6000));
  ack.join();
  EXPECT_EQ(s.boxes.front(), "(Lee) agent is accepting 'Session Share' request.");
}

TEST(UrlDialog, TheDeviceOpensTheAddressAsTheRuleMakesIt) {
  Session s;
  s.start();
  ASSERT_TRUE(s.connected());
  struct Case {
    const char *typed;
    const char *opened;
  };
  const std::vector<Case> cases = {
      {"example.com/a b", "http://example.com/ab"},
      {"HTTPS://Example.org/x", "HTTPS://Example.org/x"},
      {" www.test\t.kr\n", "http://www.test.kr"},
  };
  for (const Case &c : cases) {
    // Queued before the command runs, so the event loop that serves the open dialog can fire it.
    // Inside the lambda a failed ASSERT leaves only the lambda, not the test.
    QTimer::singleShot(50, [&c] {
      CPushUrlDlg *url = visibleTopLevel<CPushUrlDlg>();
      ASSERT_NE(url, nullptr);
      url->field()->setText(QString::fromUtf8(c.typed));
      pressEnter(url);
    });
    ASSERT_TRUE(s.dlg->menuCommands().run(32818));
    EXPECT_TRUE(s.deviceLogged(std::string("open url: ") + c.opened)) << c.typed;
  }
  // the phone starts its browser and says so in the conversation
  EXPECT_TRUE(pumpUntil([&] { return s.last(CChatView::Entry::System) == "(Chrome) application is started "; }, 5000));
}

// Drives the verification-key dialog once it shows: `steps` runs on it, then
// question boxes are answered with `answer`.
struct KeyRobot {
  std::function<void(CDlgPassword *)> steps;
  QMessageBox::StandardButton answer = QMessageBox::Ok;
  // Set once the steps have been handed to the dialog, so they run a single time; the timer goes
  // on after that to answer question boxes.
  bool done = false;
  QTimer timer;
  KeyRobot() {
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      // Boxes are looked for before the dialog, because the dialog is still visible underneath a
      // box it has opened. Only a box with a Cancel button is a question and gets `answer`; others
      // are left alone.
      if (QMessageBox *box = visibleTopLevel<QMessageBox>()) {
        if (box->standardButtons() & QMessageBox::Cancel) box->button(answer)->click();
        return;
      }
      if (done) return;
      if (CDlgPassword *pwd = visibleTopLevel<CDlgPassword>()) {
        // Set before the steps are queued: they may open a box with its own event loop, and the
        // next tick would otherwise find the dialog still visible and start them again.
        done = true;
        // out of this timer's slot: a timer does not fire again while its slot
        // runs, and the steps may open a message box for it to answer
        QTimer::singleShot(0, pwd, [this, pwd] { steps(pwd); });
      }
    });
    timer.start();
  }
};

// Puts the key in one character at a time, as typing does. The field shows only stars while the
// key is kept apart: "abcd" and one backspace leave "***" on screen and "abc" as the key.
void typeKey(CDlgPassword *pwd, const QString &keys) {
  for (QChar c : keys) pwd->edit()->insert(QString(c));
}

TEST(VerificationKey, OkKeepsTheKeyAndAnEmptyKeyIsRefused) {
  Session s;
  s.start();
  ASSERT_TRUE(s.connected());
  KeyRobot robot;
  robot.steps = [](CDlgPassword *pwd) {
    pwd->okButton()->click();  // nothing typed: refused, the dialog stays
    typeKey(pwd, "abcd");
    pwd->edit()->backspace();
    EXPECT_EQ(pwd->edit()->text(), "***");
    pwd->okButton()->click();
  };
  // The message is only posted, so this returns before the dialog is up. The pumping on the next
  // line lets the dialog open and the robot's timer work on it, which is why the robot is made
  // first.
  ASSERT_TRUE(localchannel::postMessage(s.dlg->channelHandle(), 2140, 0, 0));
  ASSERT_TRUE(pumpUntil([&] { return s.dlg->verificationKey() == "abc"; }, 10000));
  ASSERT_FALSE(s.boxes.isEmpty());
  EXPECT_EQ(s.boxes.front(), "Please enter your verification key.");
  pumpUntil([] { return false; }, 300);
  EXPECT_TRUE(s.dlg->isVisible());
}

TEST(VerificationKey, GivingUpAndConfirmingEndsTheProgram) {
  Session s;
  s.start();
  ASSERT_TRUE(s.connected());
  KeyRobot robot;
  robot.answer = QMessageBox::Ok;
  robot.steps = [](CDlgPassword *pwd) { pwd->closeButton()->click(); };
  ASSERT_TRUE(localchannel::postMessage(s.dlg->channelHandle(), 2140, 0, 0));
  ASSERT_TRUE(pumpUntil([&] { return !s.dlg->isVisible(); }, 10000));
  EXPECT_TRUE(s.boxes.contains(
      "If you do not enter an authentication key, it will be terminated. Are you sure you want to quit?"));
  EXPECT_TRUE(s.dlg->verificationKey().empty());
}

TEST(VerificationKey, GivingUpAndCancellingReturnsToTheDialog) {
  Session s;
  s.start();
  ASSERT_TRUE(s.connected());
  KeyRobot robot;
  robot.answer = QMessageBox::Cancel;
  robot.steps = [](CDlgPassword *pwd) {
    // The click returns only after the question box has been closed: the box runs its own event
    // loop, and the robot's timer presses Cancel inside it. That is why the dialog can be checked
    // on the very next line.
    pwd->closeButton()->click();
    EXPECT_TRUE(pwd->isVisible());
    typeKey(pwd, "k1");
    pwd->okButton()->click();
  };
  ASSERT_TRUE(localchannel::postMessage(s.dlg->channelHandle(), 2140, 0, 0));
  ASSERT_TRUE(pumpUntil([&] { return s.dlg->verificationKey() == "k1"; }, 10000));
  EXPECT_TRUE(s.dlg->isVisible());
}

TEST(VerificationKey, WrongKeyEndsTheProgramAfterItsMessage) {
  Session s;
  s.start();
  ASSERT_TRUE(s.connected());
  // The wrong-key message needs no robot: there is no key dialog to fill in, and the window closes
  // after its one box.
  ASSERT_TRUE(localchannel::postMessage(s.dlg->channelHandle(), 2141, 0, 0));
  ASSERT_TRUE(pumpUntil([&] { return !s.dlg->isVisible(); }, 10000));
  ASSERT_FALSE(s.boxes.isEmpty());
  EXPECT_EQ(s.boxes.front(),
            "You have entered an invalid authorization key. It ends with an authentication error.");
}

// The session's reports in the home's report folder, newest last.
std::vector<fs::path> reportDocuments() {
  std::vector<fs::path> found;
  const fs::path folder = viewertest::homePath() / "Reports";
  std::error_code ec;
  // With the error code passed in, a folder that does not exist yet gives an empty list instead of
  // an exception, as before the first report is written.
  for (const auto &entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".json") found.push_back(entry.path());
  // Sorted by the time of writing, so that back() is the report of the session that has just
  // ended.
  std::sort(found.begin(), found.end(), [](const fs::path &a, const fs::path &b) {
    return fs::last_write_time(a) < fs::last_write_time(b);
  });
  return found;
}

// Read as binary so the bytes compare exactly. A file that cannot be opened gives an empty text,
// which the JSON parser then rejects.
std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "Session Note" opens the note editor with the note written so far; "OK"
// keeps the edited note in the session's report, "Cancel" leaves it.
TEST(SessionNote, TheCommandsNoteReachesTheReport) {
  // The folder may already hold reports of earlier tests, so the tests count from here and expect
  // exactly one more.
  const size_t reportsBefore = reportDocuments().size();
  const std::string first = "Wi-Fi settings reset.";
  const std::string note = "Wi-Fi settings reset.\nCall back <b>tomorrow</b> & check the \"VPN\".";
  {
    Session s;
    s.start();
    ASSERT_TRUE(s.connected());
    struct Step {
      const char *expectedStart;  // the editor's text when it opens
      std::string typed;
      bool ok;
    };
    // Each step starts from what the one before left: the second expects the note the first one
    // saved. The null of the third means its opening text is not checked, only that its typing is
    // thrown away.
    const std::vector<Step> steps = {{"", first, true}, {first.c_str(), note, true}, {nullptr, "discarded", false}};
    for (const Step &step : steps) {
      bool seen = false;
      QTimer::singleShot(50, [&] {
        CSessionNoteDlg *dlg = visibleTopLevel<CSessionNoteDlg>();
        ASSERT_NE(dlg, nullptr);
        seen = true;
        if (step.expectedStart) {
          EXPECT_EQ(dlg->editor()->toPlainText().toStdString(), step.expectedStart);
        }
        dlg->editor()->setPlainText(QString::fromStdString(step.typed));
        (step.ok ? dlg->okButton() : dlg->cancelButton())->click();
      });
      ASSERT_TRUE(s.dlg->menuCommands().run(command::kSessionNote));
      // Holds only if the command came back after the dialog had closed. The lambda relies on that
      // too, since it refers to `seen` and `step` of this round.
      EXPECT_TRUE(seen);
    }
  }
  const std::vector<fs::path> reports = reportDocuments();
  ASSERT_EQ(reports.size(), reportsBefore + 1);
  const nlohmann::json r = nlohmann::json::parse(readFile(reports.back()));
  EXPECT_EQ(r["note"], note);
  EXPECT_FALSE(r["ended_abnormally"].get<bool>());
  size_t notes = 0;
  for (const auto &e : r["events"]) notes += e["event"] == "session_note";
  // Three dialogs were opened and two were closed with OK, so two events are expected.
  EXPECT_EQ(notes, 2u) << "Cancel wrote a note";
  // the command itself is among the technician's actions, by its menu text
  bool listed = false;
  for (const auto &a : r["actions"]) listed = listed || a["name"] == "Session Note";
  EXPECT_TRUE(listed);
  // The readable page lies beside the JSON document under the same name, and the markup typed into
  // the note has to appear there escaped.
  fs::path page = reports.back();
  page.replace_extension(".html");
  const std::string html = readFile(page);
  EXPECT_NE(html.find("Call back &lt;b&gt;tomorrow&lt;/b&gt; &amp; check the &quot;VPN&quot;."), std::string::npos);
}

}  // namespace

namespace {

// "Session Health" opens one window, and again the same one; it shows the
// session's figures as the status timer sampled them: bytes came in, the
// screen came in an encoding, the relay (here on this machine) answers in
// milliseconds, no recovery yet.
TEST(SessionHealthView, TheCommandShowsTheSampledFigures) {
  Session s;
  s.start();
  ASSERT_TRUE(s.connected());
  // the status timer samples once a second; a still phone sends again on a refresh
  ASSERT_TRUE(pumpUntil(
      [&] {
        const SessionHealth::Sample latest = s.dlg->session().health().latest();
        // A sample counts only when it has both traffic and an encoding. Until then each turn asks
        // for a fresh screen, because a still phone would send nothing to measure.
        if (latest.bytesInPerSecond > 0 && !latest.encodings.empty()) return true;
        s.dlg->session().refresh();
        return false;
      },
      20000));
  ASSERT_TRUE(s.dlg->menuCommands().run(command::kSessionHealth));
  CSessionHealthDlg *view = visibleTopLevel<CSessionHealthDlg>();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(s.dlg->menuCommands().run(command::kSessionHealth));
  EXPECT_EQ(visibleTopLevel<CSessionHealthDlg>(), view);
  view->refresh();
  // The row numbers follow the order of the expected values in the next test: 2 is bytes in, 4 the
  // encodings, 5 the relay's round trip and 6 the recoveries.
  const std::vector<std::pair<std::string, std::string>> shown = [&] {
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < 7; ++i) rows.emplace_back(std::to_string(i), view->valueLabel(i)->text().toStdString());
    return rows;
  }();
  EXPECT_NE(shown[2].second, "0 B/s") << "no bytes in";
  EXPECT_NE(shown[4].second, "-") << "no encoding";
  // The measured time differs from run to run, so only the unit is checked; its absence would mean
  // nothing was measured.
  EXPECT_NE(shown[5].second.find(" ms"), std::string::npos) << shown[5].second;
  EXPECT_EQ(shown[6].second, "0");
  saveShot(view, "session_health.png");
}

// The window's figures of a sample: rates in B/s, kB/s and MB/s, a round
// trip not measured, a session not connected.
TEST(SessionHealthView, FiguresReadAsTheTechnicianExpects) {
  SessionHealth::Sample live;
  live.connected = true;
  live.framesPerSecond = 59.96;
  live.roundTripMs = 17.26;
  // Rates go up in steps of 1000 and keep one decimal: 2345678 reads as 2.3 MB/s, where steps of
  // 1024 would give 2.2. Likewise 1530 reads as 1.5 kB/s, and 12 stays 12 B/s.
  live.bytesInPerSecond = 2'345'678;
  live.bytesOutPerSecond = 1530;
  live.encodings = {"Tight", "CopyRect"};
  // A negative time means not measured. The relay's row then reads "Not measurable", while the
  // session's own round trip shows just "-".
  live.relayRoundTripMs = -1;
  live.recoveries = 2;
  SessionHealth::Sample quiet = live;
  quiet.roundTripMs = -1;
  quiet.bytesOutPerSecond = 12;
  quiet.encodings.clear();
  quiet.relayRoundTripMs = 0.4;
  SessionHealth::Sample off;
  // The recoveries are still shown when nothing is connected; all the other rows give way to "Not
  // connected".
  off.recoveries = 1;
  const struct {
    const char *what;
    SessionHealth::Sample sample;
    std::vector<std::string> values;
  } cases[] = {
      {"live", live, {"60.0", "17.3 ms", "2.3 MB/s", "1.5 kB/s", "Tight, CopyRect", "Not measurable", "2"}},
      {"quiet", quiet, {"60.0", "-", "2.3 MB/s", "12 B/s", "-", "0.4 ms", "2"}},
      {"not connected", off, {"Not connected", "Not connected", "Not connected", "Not connected", "Not connected",
                              "Not connected", "1"}},
  };
  for (const auto &c : cases) {
    const auto rows = CSessionHealthDlg::figures(c.sample);
    ASSERT_EQ(rows.size(), c.values.size()) << c.what;
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].second, c.values[i]) << c.what << " row " << i;
  }
  EXPECT_EQ(CSessionHealthDlg::figures(live)[0].first, "Frames painted per second");
}

}  // namespace

namespace {

// The laser pointer on and off, and a text copied on the desktop that goes
// to the device: the report holds both, the clipboard by its length only.
TEST(SessionReportInput, LaserAndClipboardReachTheReportWithoutTheText) {
  const size_t reportsBefore = reportDocuments().size();
  const QString copied = QStringLiteral("secret-Passw0rd");
  {
    Session s;
    // Set before start(), which is where the command line is put together; later changes would
    // have no effect.
    s.extraArgs = {"-M", "0"};  // the default mode keeps the clipboard on this side
    s.start();
    ASSERT_TRUE(s.connected());
    // The command is a switch: the first run turns the pointer on and the second turns it off,
    // which gives the two report entries expected below.
    ASSERT_TRUE(s.dlg->menuCommands().run(command::kLaserPointer));
    ASSERT_TRUE(s.dlg->menuCommands().run(command::kLaserPointer));
    QApplication::clipboard()->setText(copied);
    // The simulated phone does log the text, which proves it was sent. The search at the end
    // covers the report alone.
    ASSERT_TRUE(s.deviceLogged("cut text: secret-Passw0rd")) << "the text did not reach the device";
  }
  const std::vector<fs::path> reports = reportDocuments();
  ASSERT_EQ(reports.size(), reportsBefore + 1);
  const std::string document = readFile(reports.back());
  const nlohmann::json r = nlohmann::json::parse(document);
  // Each action becomes its kind, a blank, its result and, where present, its length. The
  // clipboard's result is empty, so its 15 characters come straight after the blank:
  // "clipboard_sent 15".
  std::vector<std::string> seen;
  for (const auto &a : r["actions"])
    if (a["kind"] == "laser_pointer" || a["kind"] == "clipboard_sent")
      seen.push_back(a["kind"].get<std::string>() + " " + a["result"].get<std::string>() +
                     (a.contains("characters") ? std::to_string(a["characters"].get<int>()) : ""));
  EXPECT_EQ(seen, (std::vector<std::string>{"laser_pointer on", "laser_pointer off", "clipboard_sent 15"}));
  EXPECT_EQ(document.find("secret-Passw0rd"), std::string::npos) << "the clipboard's text reached the report";
}

}  // namespace
