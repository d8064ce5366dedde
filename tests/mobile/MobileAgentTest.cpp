/*
 * Checks the simulated phone, MobileAgent, by sending it real command bytes and decoding the bytes
 * it answers with. A Session joins the viewer's writer to the agent through in-memory sinks:
 * exchange() writes commands, feeds them to the agent, then collect() runs the reader over the
 * answers and returns the listener calls they caused. The agent, the pause state and the listener
 * live as long as the Session, so steps within one test build on the steps before them. The JSON
 * bodies of the last exchange come from texts(), which must be read before the next exchange moves
 * the window on. The last test leaves the Session aside and runs the agent on socket pairs with
 * several threads.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/mobile/MobileCommandWriter.h"
#include "core/mobile/MobileExtensionReader.h"
#include "sim/mobile/MobileAgent.h"
#include "tests/mobile/MobileTestSupport.h"

using Json = nlohmann::ordered_json;

namespace {

// Json is the ordered variant of the library's type, so objects keep their keys in the order of
// the text, which keysOf() relies on. Malformed text throws, and gtest reports that as a failure
// of the running test.
Json parse(const std::string &json) { return Json::parse(json); }

// A scalar as the viewer reads it: its text, whether a JSON string, number
// or boolean. A missing key fails the test.
std::string textAt(const Json &t, const char *key) {
  auto it = t.find(key);
  if (it == t.end()) {
    // ADD_FAILURE records the failure without leaving the test, so the empty string returned next
    // lets the remaining checks run.
    ADD_FAILURE() << "no " << key;
    return std::string();
  }
  // A string is fetched by value because dump() would keep its quotes; for other scalars dump()
  // gives the bare text, such as 720 or true.
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Viewer and phone joined in memory: commands written by the viewer's
// writer are handed to the agent, and the agent's answers are read back by
// the viewer's reader.
class Session {
public:
  // The two gates are declared above agent and commands, and pause above commands, so they are
  // already constructed when their references are handed over here. Initialization follows
  // declaration order, so moving the public members above the private ones would break this.
  explicit Session(MobileDeviceData data = MobileDeviceData())
      : m_viewerGate(&m_viewerOut), m_deviceGate(&m_deviceOut), agent(m_deviceGate, std::move(data)),
        commands(m_viewerGate, pause) {
    // Writer, reader and listener share this one pause object, so a freeze that the reader takes
    // in is seen by the writer on its next command.
    listener.pause = &pause;
  }

  // Delivers what the viewer wrote, then reads what the phone answered.
  // Returns the listener calls of this exchange.
  std::vector<std::string> exchange(const std::function<void(MobileCommandWriter &)> &send) {
    // The callback may write several commands, or none; whatever has gathered in the sink is
    // delivered in one go.
    send(commands);
    ByteSource toDevice(std::move(m_viewerOut.bytes));
    // A moved-from vector has no guaranteed content, so it is cleared before the next exchange
    // appends to it.
    m_viewerOut.bytes.clear();
    // The loop reads the type byte itself and leaves the rest of the message to the agent. A
    // handler that took too few or too many bytes would shift each message after it.
    DataInputStream deviceIn(&toDevice);
    while (!toDevice.atEnd()) EXPECT_TRUE(agent.handleClientMessage(deviceIn.readByte(), deviceIn));
    return collect();
  }

  // Reads what the phone sent on its own (events).
  std::vector<std::string> collect() {
    // The listener gathers calls for the whole session. Remembering the sizes before reading lets
    // collect() return the new calls and lets texts() slice the new bodies.
    size_t firstCall = listener.calls.size();
    m_firstText = listener.texts.size();
    ByteSource toViewer(std::move(m_deviceOut.bytes));
    m_deviceOut.bytes.clear();
    DataInputStream viewerIn(&toViewer);
    ToolReportSinks reports{&listener};
    // The reader is built anew for each collect(), so what carries over between exchanges sits in
    // the pause, the listener and the agent.
    MobileExtensionReader reader(listener, pause, &reports);
    while (!toViewer.atEnd()) {
      uint8_t type = viewerIn.readByte();
      // The end message is a lone type byte without a body, so it is reported directly and the
      // extension reader, which expects a message to follow, is bypassed.
      if (type == mobile::kMobileServerEndType) {
        listener.onMobileServerEnd();
        continue;
      }
      EXPECT_EQ(type, mobile::kMobileExtensionType);
      // Anything but Delivered counts as a failure, so an answer that the viewer's reader does not
      // accept cannot pass unnoticed.
      EXPECT_EQ(reader.readMessage(viewerIn), MobileReadResult::Delivered);
    }
    return std::vector<std::string>(listener.calls.begin() + firstCall, listener.calls.end());
  }

  // The texts of the last exchange.
  std::vector<std::string> texts() const {
    // The slice starts where the latest collect() began. Index 0 is therefore the first body of
    // that exchange, whatever came earlier in the session.
    return std::vector<std::string>(listener.texts.begin() + m_firstText, listener.texts.end());
  }

private:
  ByteSink m_viewerOut;
  ByteSink m_deviceOut;
  RfbOutputGate m_viewerGate;
  RfbOutputGate m_deviceGate;
  size_t m_firstText = 0;

public:
  FakePause pause;
  RecordingListener listener;
  MobileAgent agent;
  MobileCommandWriter commands;
};

// Returns the keys in the order they stand in the object, so comparing the result with a list
// checks order, missing keys and extra keys at once.
std::vector<std::string> keysOf(const Json &t) {
  std::vector<std::string> keys;
  for (const auto &kv : t.items()) keys.push_back(kv.key());
  return keys;
}

}  // namespace

// Two facts are changed from their defaults, to show that values given to the agent reach the
// message and that the message is not a fixed text.
TEST(MobileAgent, DeviceFactsCarryEverySessionStartKey) {
  MobileDeviceData data;
  data.facts.width = 720;
  data.facts.useUSBfileTransfer = true;
  Session s(data);
  s.agent.sendDeviceFacts();
  // An ASSERT, because the next line indexes the first text and must not run when nothing arrived.
  ASSERT_EQ(s.collect().size(), 1u);
  Json facts = parse(s.texts()[0]);
  // Keys are compared character by character, so spellings such as curentDisplayId have to stay as
  // the agent writes them.
  for (const char *key :
       {"multipleDisplaySupported", "displayCount", "curentDisplayId", "useFileTransferComplete", "useAskRecoding",
        "useRotateByAgent", "useUSBfileTransfer", "deviceName", "speakerphoneon", "width", "height", "networktype",
        "lollipopScreenshotSupported", "lollipopScreenControl", "lollipopScreenCaptureStarted", "multitouchEnable",
        "addonSupported", "FTRootFolder", "SDCardFolder", "mainAppVersion", "androidSDKVersion", "speakerPhoneEnable",
        "defaultOrientation"})
    EXPECT_TRUE(facts.contains(key)) << key;
  EXPECT_EQ(textAt(facts, "width"), "720");
  EXPECT_EQ(textAt(facts, "useUSBfileTransfer"), "true");
  EXPECT_EQ(textAt(facts, "FTRootFolder"), "/storage/emulated/0/");
}

// The answer is two calls, the report first and then system message 1, which tells the viewer that
// this kind of request is done.
TEST(MobileAgent, SystemInformationHasEveryRowAndANotice) {
  Session s;
  std::vector<std::string> calls = s.exchange([](auto &w) { w.sendSystemInfoRequest(); });
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "onSystemMessage(1)");
  Json info = parse(s.texts()[0]);
  for (const char *key : {"PhoneNumber", "NetworkOperator", "ModelNumber", "SerialNumber", "NetworkType", "IP",
                          "Roaming", "AndVer", "OsVer", "Processor", "MemUsage", "InStorage", "ExStorage",
                          "Resolution", "Lang", "IMEI", "BattLevel", "Manufacturer", "AppVersionInfo"})
    EXPECT_FALSE(textAt(info, key).empty()) << key;
  // Scalars are read as their text: the battery is the JSON number 85.
  EXPECT_EQ(textAt(info, "BattLevel"), "85");
  // Indexing a missing key inserts a null, and contains() on a null is false, so an absent
  // AppSignatureInfo object fails here as well.
  EXPECT_TRUE(info["AppSignatureInfo"].contains("osSha1Hash"));
  EXPECT_TRUE(info["AppSignatureInfo"].contains("addonSha1Hash"));
}

// With a part size of 5 the twelve processes split into 5, 5 and 2. The calls are three parts, the
// memory summary at index 3 and the notice at index 4.
TEST(MobileAgent, ProcessListComesInPartsAndAKillRemovesTheProcess) {
  Session s;
  s.agent.setPartSize(5);
  std::vector<std::string> calls = s.exchange([](auto &w) { w.sendProcessInfoRequest(); });
  // 12 processes in parts of 5, then the memory summary and the notice.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[4], "onSystemMessage(5)");
  std::vector<std::string> texts = s.texts();
  size_t records = 0;
  for (int part = 0; part < 3; ++part) {
    // The trailing argument marks the last part: parts 0 and 1 must end in 0 and part 2 in 1.
    EXPECT_NE(calls[part].find(part == 2 ? ", 1)" : ", 0)"), std::string::npos) << calls[part];
    for (const Json &process : parse(texts[part])) {
      ++records;
      for (const char *key : {"pid", "label", "mem", "cpu", "name"})
        EXPECT_TRUE(process.contains(key)) << key;
    }
  }
  EXPECT_EQ(records, 12u);
  // The memory summary is the fourth text, straight after the three process parts.
  Json memory = parse(texts[3]);
  EXPECT_EQ(textAt(memory, "CPUPercentage"), "23");
  EXPECT_EQ(textAt(memory, "MemoryPercentage"), "61");
  EXPECT_EQ(textAt(memory, "DiskPercentage"), "42");

  // The answer carries the process name although the command sent only the pid, so the agent has
  // to look the name up before it removes the entry.
  EXPECT_EQ(s.exchange([](auto &w) { w.sendProcessKill(3015); }),
            std::vector<std::string>{"onProcessKillResult(1, com.android.chrome)"});
  EXPECT_EQ(s.agent.data().findProcess(3015), nullptr);
  // The same pid again finds no process, and the answer is result 0 with an empty name.
  EXPECT_EQ(s.exchange([](auto &w) { w.sendProcessKill(3015); }),
            std::vector<std::string>{"onProcessKillResult(0, )"});
}

// Each type is requested with code 0 and value 0, which asks for the report and changes nothing.
// The same command with a real code is a change, as the next test shows.
TEST(MobileAgent, EveryQuickSettingsReportCarriesItsKeysInOrder) {
  const std::vector<std::pair<uint32_t, std::vector<std::string>>> reports = {
      {1, {"wifi_status", "network_noti"}},
      {2, {"bluetooth_status", "search_time"}},
      {3, {"mobile_data"}},
      {4, {"airplean_mode", "usb_tether", "wifi_hotspot", "bluetooth_tether", "nfc", "beam", "mobile_use", "roaming"}},
      {5, {"ringtone_list", "alarm_list", "dtmf_sound", "touch_sound", "Keyguard_sound", "touch_vibrate"}},
      {6, {"display_brigtness", "display_rotate", "display_turnoff", "typeface_size"}},
      {7, {"google_location", "gps_sensor", "location_search"}},
      {8, {"show_password", "unknown_source"}},
      {9, {"language_list", "Spelling_check"}},
      {10, {"datetime_auto", "hour_type", "date_type"}},
      {11, {"talk_back"}},
      {12, {"stay_display", "strick_mode", "show_pointer", "touch_exploration", "usage_cpu", "develop_option",
            "usb_debug", "mock_location", "force_gpu", "window_animation", "transfer_animation", "background_process",
            "hdcp_list", "finish_activity", "show_layout", "update_gpu", "profile_gpu"}},
  };
  Session s;
  for (const auto &[type, keys] : reports) {
    std::vector<std::string> calls = s.exchange([&](auto &w) { w.sendQuickSetting(type, 0, 0); });
    ASSERT_EQ(calls.size(), 1u) << type;
    // rfind with position 0 compares the start of the string only. For type 4 the call has to
    // begin with "onQuickSettingResult(4, 1, ", and the JSON body after it is checked separately.
    EXPECT_EQ(calls[0].rfind(formatString("onQuickSettingResult(%u, 1, ", type), 0), 0u) << calls[0];
    Json report = parse(s.texts()[0]);
    // Vector equality makes the order part of the check, so a key moved within its report fails
    // even when the set of keys is right.
    EXPECT_EQ(keysOf(report), keys) << type;
    for (const auto &kv : report.items()) {
      EXPECT_TRUE(kv.value().contains("enable")) << kv.key();
      EXPECT_TRUE(kv.value().contains("value")) << kv.key();
    }
  }
  // A list setting carries its options.
  s.exchange([](auto &w) { w.sendQuickSetting(2, 0, 0); });
  Json bluetooth = parse(s.texts()[0]);
  // Four options with value 1 selected: the value is an option number, and the next test accepts 3
  // and refuses 4, so the numbers run from 0 to 3.
  EXPECT_EQ(bluetooth["search_time"]["list"].size(), 4u);
  EXPECT_EQ(textAt(bluetooth["search_time"], "value"), "1");
  // A type without settings gets no report.
  EXPECT_TRUE(s.exchange([](auto &w) { w.sendQuickSetting(13, 0, 0); }).empty());
}

// An accepted change gives result 1 followed by system message 15, while a refused one gives
// result 0 and no notice. Code 802 is accepted although it is sent with type 4, so the code
// decides which setting changes.
TEST(MobileAgent, SettingChangesAreAcknowledgedAndKept) {
  struct Case {
    const char *name;
    uint32_t type, code, value;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"bluetooth off", 2, 201, 0, {"onQuickSettingResult(201, 1)", "onSystemMessage(15)"}},
      {"search time option 3", 2, 202, 3, {"onQuickSettingResult(202, 1)", "onSystemMessage(15)"}},
      {"search time out of range", 2, 202, 4, {"onQuickSettingResult(202, 0)"}},
      {"not changeable", 12, 1208, 1, {"onQuickSettingResult(1208, 0)"}},
      {"unknown code", 4, 499, 1, {"onQuickSettingResult(499, 0)"}},
      {"security sent as type 4", 4, 802, 1, {"onQuickSettingResult(802, 1)", "onSystemMessage(15)"}},
      {"mobile data", 3, 301, 0, {"onQuickSettingResult(301, 1)", "onSystemMessage(15)"}},
  };
  // One session serves all cases, because the reports read below must show what the cases left
  // behind.
  Session s;
  for (const auto &c : cases)
    EXPECT_EQ(s.exchange([&](auto &w) { w.sendQuickSetting(c.type, c.code, c.value); }), c.calls) << c.name;

  s.exchange([](auto &w) { w.sendQuickSetting(2, 0, 0); });
  Json bluetooth = parse(s.texts()[0]);
  EXPECT_EQ(textAt(bluetooth["bluetooth_status"], "value"), "false");
  // Still 3: the refused value 4 came after the accepted 3 and must not have overwritten it.
  EXPECT_EQ(textAt(bluetooth["search_time"], "value"), "3");
  // One Android setting behind both "Data Enabled" rows.
  s.exchange([](auto &w) { w.sendQuickSetting(4, 0, 0); });
  // The change was made through code 301 as a type 3 setting, yet it shows in mobile_use of the
  // type 4 report.
  EXPECT_EQ(textAt(parse(s.texts()[0])["mobile_use"], "value"), "false");
}

TEST(MobileAgent, ApplicationListsStopAndDelete) {
  Session s;
  // Small parts make it likely that a list spans several messages, which puts the end flag to the
  // test.
  s.agent.setPartSize(4);
  // The two modes pick different applications: mode 2 must list those stored under /system/, mode
  // 1 those under /data/app/.
  for (uint32_t mode : {1u, 2u}) {
    std::vector<std::string> calls = s.exchange([&](auto &w) { w.sendApplicationListRequest(mode); });
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back(), "onSystemMessage(6)");
    std::vector<std::string> texts = s.texts();
    // The last call is the notice, so parts run up to calls.size() - 2. With four calls, parts 0
    // to 2 are looked at and part 2 must carry the end flag.
    for (size_t part = 0; part + 1 < calls.size(); ++part) {
      EXPECT_NE(calls[part].find(part + 2 == calls.size() ? ", 1)" : ", 0)"), std::string::npos) << calls[part];
      for (const Json &app : parse(texts[part])) {
        for (const char *key : {"ApplicationName", "Version", "Status", "IsRemoveOk", "ClassName", "DataDir",
                                "PackageName", "Permission", "SourceDir", "SDKVersion", "UID", "Icon"})
          EXPECT_TRUE(app.contains(key)) << key;
        // The icon is Base64 text, and the PNG signature always encodes to this beginning, so the
        // check needs no decoding.
        EXPECT_EQ(textAt(app, "Icon").rfind("iVBORw0KGgo", 0), 0u);  // a PNG
        EXPECT_EQ(textAt(app, "SourceDir").rfind(mode == 2 ? "/system/" : "/data/app/", 0), 0u);
      }
    }
  }
  // Package names are matched without regard to case.
  EXPECT_EQ(s.exchange([](auto &w) { w.sendApplicationStop("COM.ANDROID.CHROME"); }),
            (std::vector<std::string>{"onApplicationStopResult(com.android.chrome, 1)",
                                      "onSystemMessageWithParam(22, {\"app_name\":\"Chrome\"})"}));
  // The application is known but already stopped, so the answer still names it, with result 0 and
  // without the notice that follows a successful stop.
  EXPECT_EQ(s.exchange([](auto &w) { w.sendApplicationStop("com.android.chrome"); }),
            std::vector<std::string>{"onApplicationStopResult(com.android.chrome, 0)"});
  EXPECT_EQ(s.exchange([](auto &w) { w.sendApplicationDelete("com.varel.memo"); }),
            std::vector<std::string>{"onApplicationDeleted(com.varel.memo)"});
  // Protected applications and refusals leave no answer.
  EXPECT_TRUE(s.exchange([](auto &w) { w.sendApplicationDelete("com.android.settings"); }).empty());
  // The deletion above went through with the default answers; turning off this one flag makes the
  // customer refuse.
  CustomerAnswers no;
  no.applicationDelete = false;
  s.agent.setAnswers(no);
  EXPECT_TRUE(s.exchange([](auto &w) { w.sendApplicationDelete("com.example.weather"); }).empty());
  // Silence alone would not prove the refusal worked, so the agent's own data is checked for the
  // application.
  EXPECT_NE(s.agent.data().findApplication("com.example.weather"), nullptr);
}

TEST(MobileAgent, DeviceLogFollowsTheLevelMaskAndLineCount) {
  struct Case {
    uint32_t mask, lines;
    // Number of entries to be delivered after both limits. Of 120 entries, mask 24 selects two in
    // each ten, which gives 24, below the limit of 500; mask 63 matches all 120, and a limit of 10
    // then cuts them to 10.
    size_t expected;
  };
  // 120 entries; each ten hold two info, two debug, two verbose and one each
  // of warning, error and fatal.
  const std::vector<Case> cases = {{24, 500, 24}, {63, 200, 120}, {63, 10, 10}, {32, 1, 1}, {0, 200, 0}};
  Session s;
  for (const auto &c : cases) {
    std::vector<std::string> calls = s.exchange([&](auto &w) { w.sendLogInfoRequest(c.mask, c.lines); });
    // At least one part and the notice are expected even for mask 0, where no entry matches: the
    // viewer still needs a part with the end flag to know the list is complete.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back(), "onSystemMessage(4)");
    size_t records = 0;
    std::vector<std::string> texts = s.texts();
    for (size_t part = 0; part + 1 < calls.size(); ++part) {
      EXPECT_NE(calls[part].find(part + 2 == calls.size() ? ", 1)" : ", 0)"), std::string::npos);
      for (const Json &entry : parse(texts[part])) {
        ++records;
        // LogType is a number that shares bits with the mask. An entry of 16 passes for mask 24,
        // since 16 & 24 is not zero, but would fail for mask 32.
        EXPECT_NE(std::stoul(textAt(entry, "LogType")) & c.mask, 0u);
        EXPECT_FALSE(textAt(entry, "Message").empty());
      }
    }
    EXPECT_EQ(records, c.expected) << c.mask << "/" << c.lines;
  }
}

TEST(MobileAgent, ConsentAnswers) {
  struct Case {
    const char *name;
    std::function<void(MobileCommandWriter &)> send;
    // The one call expected for each answer. Recording differs from the others: its second
    // argument is 1 for consent and 2 for refusal, not 1 and 0.
    std::string yes, no;
  };
  const std::vector<Case> cases = {
      {"file transfer", [](auto &w) { w.sendFileTransferStart(); }, "onFileTransferResultReceived(1)",
       "onFileTransferResultReceived(0)"},
      {"screen capture", [](auto &w) { w.sendScreenCaptureRequest(540, 1170); }, "onScreenCaptureConsent(1)",
       "onScreenCaptureConsent(0)"},
      {"screen share", [](auto &w) { w.sendScreenShareRequest(); }, "onScreenShareConsent(1)",
       "onScreenShareConsent(0)"},
      {"recording", [](auto &w) { w.sendRecordingConsentRequest(); }, "onConsentResult(1, 1)",
       "onConsentResult(1, 2)"},
      {"capture service", [](auto &w) { w.sendStartScreenCaptureService(); }, "onLollipopScreenCaptureResult(1)",
       "onLollipopScreenCaptureResult(0)"},
  };
  // The flags are filled by position. A flag added to the end of CustomerAnswers would take its
  // default here and not be refused.
  CustomerAnswers no{false, false, false, false, false, false, false};
  for (const auto &c : cases) {
    // Yes and no each get a new session, so a consent already given cannot influence the refusal.
    Session yes;
    EXPECT_EQ(yes.exchange(c.send), std::vector<std::string>{c.yes}) << c.name;
    Session refusing;
    refusing.agent.setAnswers(no);
    EXPECT_EQ(refusing.exchange(c.send), std::vector<std::string>{c.no}) << c.name;
  }
}

// Freezing takes effect at once, but lifting the freeze is a question to the customer, so the same
// toggle command leads to different answers depending on the agent's state.
TEST(MobileAgent, FreezeToggleFreezesAndAsksToResume) {
  Session s;
  EXPECT_EQ(s.exchange([](auto &w) { w.sendScreenFreezeToggle(); }),
            std::vector<std::string>{"onScreenFreezeOnOffReceived(1) [paused]"});
  // By now exchange() has also read the answer, and that is what paused the viewer's side; without
  // that step the device key below would still be sent.
  EXPECT_TRUE(s.agent.isFrozen());
  // Frozen: device keys stay on the viewer.
  EXPECT_TRUE(s.exchange([](auto &w) { EXPECT_FALSE(w.sendDeviceKey(mobile::kDeviceKeyHome)); }).empty());
  CustomerAnswers refuse;
  refuse.resumeScreenShare = false;
  s.agent.setAnswers(refuse);
  // After a refusal the answer is 0 and the call is still marked as paused, so neither side has
  // left the freeze.
  EXPECT_EQ(s.exchange([](auto &w) { w.sendScreenFreezeToggle(); }),
            std::vector<std::string>{"onScreenFreezeOffRequestResultReceived(0) [paused]"});
  s.agent.setAnswers(CustomerAnswers());
  EXPECT_EQ(s.exchange([](auto &w) { w.sendScreenFreezeToggle(); }),
            std::vector<std::string>{"onScreenFreezeOffRequestResultReceived(1)"});
  EXPECT_FALSE(s.agent.isFrozen());
  // Three toggles but one pause and one resume: the refused attempt must not touch the viewer's
  // pause state.
  EXPECT_EQ(s.pause.events, (std::vector<std::string>{"pause", "resume"}));
}

// The order of the table matters, since each row starts from the state left by the rows above. The
// wake key answers once because the backlight was off and is silent the second time. Display 2 is
// refused because with two displays the ids are 0 and 1.
TEST(MobileAgent, PlayedEventsAndOtherAnswers) {
  Session s;
  struct Case {
    const char *name;
    std::function<void()> play;
    std::vector<std::string> calls;
  };
  const std::vector<Case> events = {
      {"backlight off", [&] { s.agent.playBacklight(true); }, {"onScreenPowerOff(1)"}},
      {"wake key", [&] { s.commands.sendDeviceKey(mobile::kDeviceKeyWake); }, {"onScreenPowerOff(0)"}},
      {"wake key again does nothing", [&] { s.commands.sendDeviceKey(mobile::kDeviceKeyWake); }, {}},
      {"orientation", [&] { s.agent.playOrientation(2); }, {"onScreenOrientationChanged(2)"}},
      {"second display", [&] { s.agent.playDisplayChange(2, 0); },
       {"onDisplayChanged({\"displayCount\":2,\"curentDisplayId\":0})"}},
      {"switch display", [&] { s.commands.sendChangeDisplay(1); },
       {"onDisplayChanged({\"displayCount\":2,\"curentDisplayId\":1})"}},
      {"no such display", [&] { s.commands.sendChangeDisplay(2); }, {}},
      {"storage", [&] { s.agent.playStorageChange(2); }, {"onStorageChanged({\"storageCount\":2})"}},
      {"short message", [&] { s.agent.playShortMessage("잠시만요"); }, {"onShortMessageReceived(잠시만요)"}},
      {"freeze played", [&] { s.agent.playScreenFreeze(true); }, {"onScreenFreezeOnOffReceived(1) [paused]"}},
      {"unfreeze played", [&] { s.agent.playScreenFreeze(false); }, {"onScreenFreezeOnOffReceived(0)"}},
      {"speakerphone", [&] { s.commands.sendSpeakerPhone(true); }, {"onSpeakerPhoneStateChanged(1)"}},
      {"settings screen", [&] { s.commands.sendMoveToSettingScreen(4); }, {"onScreenMoveResult(4, 1)"}},
      {"no such settings screen", [&] { s.commands.sendMoveToSettingScreen(19); }, {"onScreenMoveResult(19, 0)"}},
      {"multi-language input", [&] { s.commands.sendMultiLanguageInput("한글"); }, {"onInputMethodResult(1)"}},
      {"URL", [&] { s.commands.sendPushUrl("example.com"); },
       {"onSystemMessageWithParam(2, {\"app_name\":\"Chrome\"})"}},
      {"session end", [&] { s.agent.playSessionEnd(); }, {"onMobileServerEnd()"}},
  };
  // The writer passed in is ignored, as a row either plays a phone event or uses s.commands, which
  // is the same writer. For a played event there are no viewer bytes to deliver, and exchange()
  // just collects what the phone sent.
  for (const auto &e : events) EXPECT_EQ(s.exchange([&](auto &) { e.play(); }), e.calls) << e.name;
  // The camera answers with a still picture.
  EXPECT_EQ(s.exchange([](auto &w) { w.sendCamera(); }).size(), 1u);
  ASSERT_GT(s.listener.image.size(), 8u);
  // A PNG file begins with one non-text byte followed by the letters PNG, so bytes 1 to 3 are
  // compared.
  EXPECT_EQ(std::string(s.listener.image.begin() + 1, s.listener.image.begin() + 4), "PNG");
  EXPECT_TRUE(s.agent.isSpeakerphoneOn());
  // Display 1 was chosen in the table, and the later request for display 2 must have left it
  // unchanged.
  EXPECT_EQ(s.agent.currentDisplay(), 1);
  EXPECT_EQ(s.agent.orientation(), 2);
}

TEST(MobileAgent, VendorMessagesAndBadCommandsAreCountedNotAnswered) {
  Session s;
  // Seven messages travel as one run of bytes. The kill command with 2 bytes in place of a 4-byte
  // pid sits before the last two, so they are only understood if the agent consumes the bad
  // payload in full.
  std::vector<std::string> calls = s.exchange([](auto &w) {
    w.sendKeepAlive();
    w.sendKeepAlive();
    w.sendSettingsApplied();
    w.sendDrawing(5, 10, 20, 30, 40, 4, 0x0000FF);
    w.sendCommand(mobile::MobileCommand::ProcessKill, reinterpret_cast<const uint8_t *>("\0\0"), 2);  // short
    // The session end is noted but does not silence the agent: the request after it still gets its
    // answer.
    w.sendSessionEnd();
    w.sendSystemInfoRequest();
  });
  // Only the good request is answered.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("onSystemInfoUpdate(", 0), 0u);
  EXPECT_EQ(s.agent.keepAliveCount(), 2u);
  EXPECT_EQ(s.agent.settingsAppliedCount(), 1u);
  EXPECT_TRUE(s.agent.sessionEndReceived());
  std::vector<ClientMobileMessage> history = s.agent.history();
  // Seven messages leave five entries. The drawing stands at index 1, so just one of the three
  // messages sent before it is kept, while the keep-alives have their own counter.
  ASSERT_EQ(history.size(), 5u);
  EXPECT_EQ(history[1].type, mobile::kDrawingMessageType);
  // One byte for the first argument, five 16-bit values and a 32-bit colour: 1 + 10 + 4 = 15. The
  // first coordinate therefore starts at offset 1 and the colour at offset 11.
  EXPECT_EQ(history[1].payload.size(), 15u);
  EXPECT_EQ(history[1].payload[0], 5);
  EXPECT_EQ(history[1].u16At(1), 10);
  EXPECT_EQ(history[1].u32At(11), 0x0000FFu);
  // The short kill command is kept with its header, even though it was not carried out.
  EXPECT_EQ(history[2].subtype, 9);
  EXPECT_EQ(history[2].marker, 0x0100);
  // Other client messages are not the agent's: nothing is read.
  ByteSource rest({1, 2, 3});
  DataInputStream restIn(&rest);
  // Returning false without reading leaves the stream where it was, so the caller can pass the
  // message to another handler; the next read still yields the first byte.
  EXPECT_FALSE(s.agent.handleClientMessage(15, restIn));
  EXPECT_EQ(restIn.readByte(), 1);
}

namespace {

// Lets the gates and input streams work on a socket. It borrows the descriptor and does not close
// it, so whoever created the socket has to.
class FdStream : public Channel {
public:
  explicit FdStream(int fd) : m_fd(fd) {}
  size_t read(void *buffer, size_t n) override {
    ssize_t r = ::read(m_fd, buffer, n);
    // A result of 0 means the other end was shut down. It is treated like an error, because the
    // exception is what ends the device thread's loop.
    if (r <= 0) throw IOException("closed");
    return size_t(r);
  }
  size_t write(const void *data, size_t n) override {
    ssize_t r = ::write(m_fd, data, n);
    if (r <= 0) throw IOException("write failed");
    // A socket may take fewer bytes than offered; the count goes back to the caller, who has to
    // send the rest.
    return size_t(r);
  }
  // Shutdown wakes a thread blocked in read on either end and keeps the descriptor number
  // reserved, so it cannot be reused while another thread still holds it.
  void close() override { ::shutdown(m_fd, SHUT_RDWR); }

private:
  int m_fd;
};

}  // namespace

// The phone answers commands on its reader thread while another thread
// plays events; every message must reach the viewer whole.
TEST(MobileAgent, AnswersAndEventsFromTwoThreadsDoNotInterleave) {
  // One socket pair per direction, index 0 being the writing end and index 1 the reading end.
  int toDevice[2], toViewer[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, toDevice), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, toViewer), 0);
  FdStream viewerOut(toDevice[0]), deviceIn(toDevice[1]), deviceOut(toViewer[0]), viewerIn(toViewer[1]);
  RfbOutputGate viewerGate(&viewerOut), deviceGate(&deviceOut);
  FakePause pause;
  MobileAgent agent(deviceGate);
  MobileCommandWriter commands(viewerGate, pause);
  constexpr int kRounds = 60;

  std::thread device([&] {
    DataInputStream in(&deviceIn);
    try {
      // Runs until the channel is shut down, when readByte() throws; there is no other way out of
      // the loop.
      for (;;) agent.handleClientMessage(in.readByte(), in);
    } catch (const IOException &) {
    }
  });
  std::thread events([&] {
    // The values cycle through 1, 2, 3, 4. These events go out through the same gate as the
    // answers of the device thread, which is the contention under test.
    for (int i = 0; i < kRounds; ++i) agent.playOrientation(uint8_t(1 + i % 4));
  });
  std::thread viewer([&] {
    for (int i = 0; i < kRounds; ++i) commands.sendProcessInfoRequest();
  });

  RecordingListener listener;
  ToolReportSinks reports{&listener};
  MobileExtensionReader reader(listener, pause, &reports);
  // The main thread reads while the others write. Socket buffers are limited, so reading only
  // after the joins could leave the writers blocked for good.
  DataInputStream in(&viewerIn);
  // Per request: two process parts, memory, notice; per event: one message.
  size_t expected = kRounds * 4 + kRounds, whole = 0;
  try {
    // Stops at the first message that is not whole, since the position in the stream means nothing
    // after that. The target is 60 * 4 + 60 = 300 messages.
    while (whole < expected && in.readByte() == mobile::kMobileExtensionType &&
           reader.readMessage(in) == MobileReadResult::Delivered)
      ++whole;
  } catch (const IOException &) {
  }
  // An EXPECT and not an ASSERT: returning here would destroy threads that are still joinable,
  // which terminates the program.
  EXPECT_EQ(whole, expected);
  // The writing threads finish first, then the channels are shut down to release the device thread
  // from its read, and only then can it be joined. Joining it earlier would wait forever.
  viewer.join();
  events.join();
  viewerOut.close();
  deviceOut.close();
  device.join();
  size_t orientations = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const auto &c : listener.calls) orientations += c.rfind("onScreenOrientationChanged", 0) == 0;
  EXPECT_EQ(orientations, size_t(kRounds));
  // Closed last, when no thread uses the descriptors any more.
  for (int fd : {toDevice[0], toDevice[1], toViewer[0], toViewer[1]}) ::close(fd);
}
