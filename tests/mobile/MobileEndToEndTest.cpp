// The viewer's core against the simulated relay and phone over loopback,
// with the support app answering: device facts, a tool request, the screen
// freeze and a device event travel the whole way.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/Exception.h"
#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"
#include "core/mobile/ToolReportSink.h"
#include "sim/device/DeviceServer.h"
#include "sim/mobile/MobileAgentHandler.h"

namespace {

using namespace std::chrono_literals;

// Records the mobile operations the core reports, from its thread.
class WaitingListener : public CoreEventsAdapter, public ToolReportSink {
public:
  // Each callback only stores its name and argument as text and returns, so the core's thread is
  // never held up by the test's checks.
  void onMobileInit(const std::string &t) override { add("onMobileInit", t); }
  void onSystemInfoUpdate(const std::string &t) override { add("onSystemInfoUpdate", t); }
  void onSystemMessage(uint32_t type) override { add("onSystemMessage", std::to_string(type)); }
  // to_string turns the flag into 1 or 0, which is what the test compares with.
  void onScreenFreezeOnOffReceived(bool on) override { add("onScreenFreezeOnOffReceived", std::to_string(on)); }
  void onScreenFreezeOffRequestResultReceived(bool ok) override {
    add("onScreenFreezeOffRequestResultReceived", std::to_string(ok));
  }
  void onScreenOrientationChanged(uint8_t o) override { add("onScreenOrientationChanged", std::to_string(o)); }
  void onQuickSettingReport(uint32_t type, bool end, const std::string &t) override {
    // Stored under onQuickSettingResult, not under the name of the callback, so waitFor() has to
    // ask for that name. Type, end flag and body are joined by commas, as in "2,1,{...}".
    add("onQuickSettingResult", std::to_string(type) + "," + std::to_string(end) + "," + t);
  }
  void onDisconnect(const std::string &m) override { add("onDisconnect", m); }
  void onError(const Exception &e) override { add("onError", e.getMessage()); }

  // Waits for the next call of the operation and returns its argument text.
  std::string waitFor(const std::string &op, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> l(m_mutex);
    std::string found;
    // The predicate also takes the call out of the list, under the lock. A call that arrived
    // before the wait is found at once, is handed out a single time, and calls of other operations
    // stay for later waits. With several of the same name the oldest comes first.
    bool ok = m_cv.wait_for(l, timeout, [&] {
      for (auto it = m_calls.begin(); it != m_calls.end(); ++it)
        if (it->first == op) {
          found = it->second;
          m_calls.erase(it);
          return true;
        }
      return false;
    });
    // A marker in place of an empty string, since an empty argument is a possible result.
    return ok ? found : "<none>";
  }

private:
  void add(const std::string &op, const std::string &arg) {
    // Called on the core's thread while the test thread may be searching the list, hence the lock.
    std::lock_guard<std::mutex> l(m_mutex);
    m_calls.emplace_back(op, arg);
    m_cv.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::pair<std::string, std::string>> m_calls;
};

}  // namespace

TEST(MobileEndToEnd, SupportAppAnswersTheViewerCore) {
  devsim::DeviceServerConfig cfg;
  cfg.device.width = 360;
  cfg.device.height = 780;
  cfg.device.fps = 0;
  cfg.device.fixedClock = "10:24:00";
  cfg.echoEvents = false;
  // The same number is given to the core below; the relay uses it to bring the two sides together.
  cfg.serverNum = 7;
  devsim::DeviceServer server(cfg);
  // Set before start(), so that the support app is in place when the phone side connects.
  server.setMobileHandlerFactory(mobileAgentFactory(&server.mobileCommands()));
  server.start();

  // Declared before the core, so the listener and the sinks outlive the object that calls them.
  WaitingListener listener;
  ToolReportSinks reports{&listener};
  RemoteViewerCore core;
  core.getChannel1()->bind("127.0.0.1", server.relayPort());
  core.getChannel2()->bind("127.0.0.1", server.relayPort());
  core.setServerNumber(7);
  core.setToolReports(&reports);
  core.start(&listener, true);

  // The facts are the first sign that the phone side is up, so the test waits for them before it
  // asks for the command writer. They must carry the size set in cfg.
  std::string facts = listener.waitFor("onMobileInit");
  EXPECT_NE(facts.find("\"width\":360,\"height\":780"), std::string::npos) << facts;
  MobileCommandWriter *commands = core.getMobileCommands();
  ASSERT_NE(commands, nullptr);

  commands->sendSystemInfoRequest();
  EXPECT_NE(listener.waitFor("onSystemInfoUpdate").find("\"IMEI\":"), std::string::npos);
  // Taking the notice out here also keeps it from being mistaken for the answer to a later
  // request.
  EXPECT_EQ(listener.waitFor("onSystemMessage"), "1");

  commands->sendQuickSetting(2, 0, 0);
  EXPECT_EQ(listener.waitFor("onQuickSettingResult").rfind("2,1,{\"bluetooth_status\":", 0), 0u);

  // Freeze: the core pauses before it tells the listener, and holds the
  // device keys back until the customer resumes.
  commands->sendScreenFreezeToggle();
  // Waiting first makes the next two checks sound: the command returns before the phone has
  // answered, so the pause state would otherwise be read too early.
  EXPECT_EQ(listener.waitFor("onScreenFreezeOnOffReceived"), "1");
  EXPECT_TRUE(core.isUpdatesPaused());
  EXPECT_TRUE(server.device()->frozen());
  // Refused on the viewer's side; the same key goes through once the customer has resumed.
  EXPECT_FALSE(commands->sendDeviceKey(mobile::kDeviceKeyHome));
  commands->sendScreenFreezeToggle();
  EXPECT_EQ(listener.waitFor("onScreenFreezeOffRequestResultReceived"), "1");
  EXPECT_FALSE(core.isUpdatesPaused());
  EXPECT_FALSE(server.device()->frozen());
  EXPECT_TRUE(commands->sendDeviceKey(mobile::kDeviceKeyHome));
  // The true above only says that the bytes left the viewer; this waits until the simulated phone
  // has logged the key.
  EXPECT_TRUE(server.events().waitFor("device key 1", 5000));

  devsim::DeviceEvent turn;
  turn.kind = devsim::DeviceEvent::Orientation;
  turn.value = 2;
  // Raised on the phone's side with no command from the viewer, so it covers the path of
  // unrequested messages.
  server.raiseEvent(turn);
  EXPECT_EQ(listener.waitFor("onScreenOrientationChanged"), "2");

  // With a zero timeout the list is searched once without waiting. This comes before stop(), so a
  // disconnect caused by the shutdown itself would not count.
  EXPECT_EQ(listener.waitFor("onError", 0ms), "<none>");
  EXPECT_EQ(listener.waitFor("onDisconnect", 0ms), "<none>");
  core.stop();
  // The core's thread must have ended before the listener goes out of scope.
  core.waitTermination();
  server.stop();
}
