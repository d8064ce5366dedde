/*
 * Drives MobileAgentHandler from both sides in memory and checks it against the viewer's own
 * reader and writer. Commands pass through MobileCommandWriter into a buffer that the handler
 * reads. What the handler sends collects in the session's sink, where viewerCalls() parses it into
 * listener calls the tests compare as text. Each such look empties the sink, so a check sees only
 * what was written since the previous one.
 */
#include <gtest/gtest.h>

#include "core/mobile/MobileCommandWriter.h"
#include "core/mobile/MobileExtensionReader.h"
#include "sim/device/EventLog.h"
#include "sim/mobile/MobileAgentHandler.h"
#include "tests/mobile/MobileTestSupport.h"

namespace {

// A relay session without a phone behind it.
class FakeSession : public devsim::MobileSessionContext {
public:
  FakeSession() : gate(&out) { log.setEcho(false); }
  RfbOutputGate &channel1() override { return gate; }
  devsim::SimDevice *device() override { return nullptr; }
  int screenWidth() const override { return 720; }
  int screenHeight() const override { return 1600; }
  void requestFullRefresh() override { ++refreshes; }
  devsim::EventLog &events() override { return log; }
  int sessionId() const override { return 3; }
  // Writes straight to the sink that the gate was given too, so viewerCalls() finds messages sent
  // by either way.
  void sendToViewer(const simrfb::Bytes &message) override { out.write(message.data(), message.size()); }

  ByteSink out;
  RfbOutputGate gate;
  devsim::EventLog log;
  int refreshes = 0;
};

// What the viewer makes of everything the handler wrote so far.
std::vector<std::string> viewerCalls(ByteSink &out, RecordingListener &listener) {
  FakePause pause;
  ToolReportSinks reports{&listener};
  MobileExtensionReader reader(listener, pause, &reports);
  // The bytes are moved out and the sink cleared, because a moved-from container has no promised
  // content.
  ByteSource source(std::move(out.bytes));
  out.bytes.clear();
  DataInputStream in(&source);
  // The listener keeps its calls from earlier looks; only those from this index on are returned.
  size_t first = listener.calls.size();
  while (!source.atEnd()) {
    uint8_t type = in.readByte();
    // The end message is reported here directly. For other types the reader starts after the type
    // byte, which is already consumed.
    if (type == mobile::kMobileServerEndType)
      listener.onMobileServerEnd();
    else
      reader.readMessage(in);
  }
  return std::vector<std::string>(listener.calls.begin() + first, listener.calls.end());
}

// Feeds the viewer's commands to the handler.
void deliver(MobileAgentHandler &handler, const std::function<void(MobileCommandWriter &)> &send) {
  ByteSink sink;
  RfbOutputGate gate(&sink);
  FakePause pause;
  MobileCommandWriter writer(gate, pause);
  send(writer);
  ByteSource source(sink.bytes);
  DataInputStream in(&source);
  while (!source.atEnd()) EXPECT_TRUE(handler.handleClientMessage(in.readByte(), in));
}

}  // namespace

TEST(MobileAgentHandler, SessionGetsFactsOfItsScreenThenAnswers) {
  FakeSession session;
  devsim::MobileCommandRegistry registry;
  MobileAgentHandler handler(session, &registry, MobileDeviceData());
  RecordingListener listener;

  handler.onSessionStarted();
  ASSERT_EQ(viewerCalls(session.out, listener).size(), 1u);
  EXPECT_NE(listener.texts.back().find("\"width\":720,\"height\":1600"), std::string::npos) << listener.texts.back();

  deliver(handler, [](auto &w) {
    w.sendScreenShareRequest();
    w.sendRefreshEnd();
    w.sendRotateRefresh();
    w.sendKeepAlive();
  });
  // Four commands went in, but only the share request may produce a message to the viewer.
  EXPECT_EQ(viewerCalls(session.out, listener), std::vector<std::string>{"onScreenShareConsent(1)"});
  EXPECT_EQ(session.refreshes, 2);
  EXPECT_EQ(session.log.count("mobile command subtype=30"), 1u);
  EXPECT_EQ(session.log.count("client message 203"), 0u);  // keep-alives are not logged

  // A scripted answer replaces the agent's for its subtype.
  int scripted = 0;
  // Added after the handler was built, so this also shows that the handler consults the registry
  // when a command arrives. The script sends nothing, hence the empty viewer calls below.
  registry.add(30, [&](devsim::MobileSessionContext &, const devsim::MobileCommand &c) {
    EXPECT_EQ(c.marker, 0x0100);
    ++scripted;
  });
  deliver(handler, [](auto &w) { w.sendScreenShareRequest(); });
  EXPECT_EQ(scripted, 1);
  EXPECT_TRUE(viewerCalls(session.out, listener).empty());
  // A type the handler does not know must be refused before anything is read, as this stream has
  // no source behind it.
  EXPECT_FALSE(handler.handleClientMessage(15, *std::make_unique<DataInputStream>(nullptr)));
}

// One handler and one listener serve all cases, and whole vectors are compared, so an extra
// message fails as surely as a missing one.
TEST(MobileAgentHandler, DeviceEventsBecomeMobileMessages) {
  using devsim::DeviceEvent;
  struct Case {
    DeviceEvent event;
    std::string call;
  };
  // The two numbers and the text mean something different for each kind: Display 2, 1 is a count
  // of 2 and a current id of 1. The key curentDisplayId is compared literally, so its spelling has
  // to stay.
  const std::vector<Case> cases = {
      {{DeviceEvent::Freeze, 1, 0, ""}, "onScreenFreezeOnOffReceived(1)"},
      {{DeviceEvent::Backlight, 1, 0, ""}, "onScreenPowerOff(1)"},
      {{DeviceEvent::Orientation, 4, 0, ""}, "onScreenOrientationChanged(4)"},
      {{DeviceEvent::Display, 2, 1, ""}, "onDisplayChanged({\"displayCount\":2,\"curentDisplayId\":1})"},
      {{DeviceEvent::Storage, 2, 0, ""}, "onStorageChanged({\"storageCount\":2})"},
      {{DeviceEvent::ShortMessage, 0, 0, "Please wait"}, "onShortMessageReceived(Please wait)"},
      {{DeviceEvent::ServerEnd, 0, 0, ""}, "onMobileServerEnd()"},
  };
  FakeSession session;
  MobileAgentHandler handler(session, nullptr, MobileDeviceData());
  RecordingListener listener;
  for (const auto &c : cases) {
    handler.onDeviceEvent(c.event);
    EXPECT_EQ(viewerCalls(session.out, listener), std::vector<std::string>{c.call});
  }
}
