/*
 * Checks the byte layouts of the supporter messages and how SupporterLink sends and receives them.
 * The first tests encode and decode payloads directly, with hand-built bytes where a field is
 * full, short or lacks its terminator. The link tests then look at both directions: outgoing calls
 * end in a FakeSender that records them, and incoming copy-data is decoded and passed to a
 * callback. A result of 0 or false means that nothing was sent or handled, and the log lines
 * collected by the fixture tell why.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ChannelRecord.h"
#include "platform/LocalChannel.h"
#include "session/supporter/SupporterLink.h"
#include "session/supporter/SupporterProtocol.h"
#include "tests/platform/ChannelTestSupport.h"

namespace {

using namespace supporter;

// Writes each 16-bit unit low byte first and adds no terminator, so a test that wants one has to
// put it into the string.
std::vector<uint8_t> utf16le(const std::u16string &s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

TEST(SupporterProtocol, InvitationHasItsFixedLayout) {
  InviteRequest request{-2, "agent-identifier-long"};
  std::vector<uint8_t> p = encodeInviteRequest(request);
  ASSERT_EQ(p.size(), 68u);
  std::vector<uint8_t> expected(68, 0);
  // The payload repeats its message number: 1130 is 0x046A, stored as 6A 04.
  expected[0] = 1130 & 0xFF;
  expected[1] = 1130 >> 8;
  // -2 in little-endian two's complement is FE FF FF FF, so all four bytes are set to FF and the
  // first is then corrected.
  std::memset(expected.data() + 2, 0xFF, 4);  // sessionIndex -2
  expected[2] = 0xFE;
  std::memcpy(expected.data() + 19, "agent-identi", 12);  // cut to 12, byte 31 stays zero
  expected[32] = 1;
  // Comparing the whole block also proves that the gaps between the fields are zero.
  EXPECT_EQ(p, expected);

  InviteRequest back;
  std::string error;
  ASSERT_TRUE(decodeInviteRequest(p.data(), p.size(), back, error));
  EXPECT_EQ(back.sessionIndex, -2);
  EXPECT_EQ(back.agentId, "agent-identi");

  // A multi-byte character is not cut in two at the 12-byte limit.
  p = encodeInviteRequest({0, "abcdefghijk\xC3\xA9"});  // 11 + 2 bytes
  ASSERT_TRUE(decodeInviteRequest(p.data(), p.size(), back, error));
  // The two-byte character would need bytes 12 and 13, so it is left out whole and 11 bytes
  // remain.
  EXPECT_EQ(back.agentId, "abcdefghijk");
}

TEST(SupporterProtocol, PayloadsRoundTrip) {
  std::string error;

  InviteAnswer answer{2, 7, "Jane Agent"};
  std::vector<uint8_t> p = encodeInviteAnswer(answer);
  ASSERT_EQ(p.size(), 68u);
  // Reading the name as a C string at offset 23 checks both its place and its terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.data() + 23)), "Jane Agent");
  InviteAnswer answerBack;
  ASSERT_TRUE(decodeInviteAnswer(p.data(), p.size(), answerBack, error));
  EXPECT_EQ(answerBack.result, 2);
  EXPECT_EQ(answerBack.sessionIndex, 7);
  EXPECT_EQ(answerBack.agentName, "Jane Agent");

  std::vector<AgentEntry> agents = {{"a1", "Alice"}, {"b2", "Bob"}, {"", ""}};
  p = encodeAgentList(agents);
  // A four-byte count and 43 bytes per agent: 4 + 3 * 43 = 133. The pair of empty texts takes a
  // full record too.
  ASSERT_EQ(p.size(), 4u + 3 * 43);
  std::vector<AgentEntry> agentsBack;
  ASSERT_TRUE(decodeAgentList(p.data(), p.size(), agentsBack, error));
  EXPECT_EQ(agentsBack, agents);

  UploadScreenshotsParams up{"https://web.example/upload", 30, "SPT-1", 4, 5678, "2024-01-02 03:04:05"};
  p = encodeUploadScreenshots(up);
  // The address takes 2048 bytes, the interval 4 and sptid 512, which leaves 520 for the last
  // three fields.
  ASSERT_EQ(p.size(), 3084u);
  UploadScreenshotsParams upBack;
  ASSERT_TRUE(decodeUploadScreenshots(p.data(), p.size(), upBack, error));
  EXPECT_EQ(describeUploadScreenshots(upBack),
            "WM_LS_START_UPLOAD_SCREENSHOTS [serverUrl :https://web.example/upload][uploadInterval :30][sptid :SPT-1]"
            "[reportnum :4][accesscode :5678][starttime :2024-01-02 03:04:05]");

  FileHistoryParams fh;
  fh.webIP = "10.0.0.5";
  fh.webPort = 8443;
  fh.useHttps = 1;
  fh.fullUrl = "https://10.0.0.5:8443/history/full";
  fh.subUrl = "/history/sub";
  fh.sptid = "SPT-\xED\x95\x9C";  // a Korean syllable survives UTF-16
  fh.reportnum = 9;
  fh.accesscode = -1;
  fh.starttime = "t0";
  p = encodeFileHistory(fh);
  ASSERT_EQ(p.size(), 5648u);
  FileHistoryParams fhBack;
  ASSERT_TRUE(decodeFileHistory(p.data(), p.size(), fhBack, error));
  // The decoder keeps the whole payload in raw beside the parsed fields.
  EXPECT_EQ(fhBack.raw, p);
  EXPECT_EQ(describeFileHistory(fhBack),
            "WM_LS_START_UPDATE_FILEHISTORY [webIP :10.0.0.5][webPort :8443][useHttps :1]"
            "[fullUrl :https://10.0.0.5:8443/history/full][subUrl :/history/sub][sptid :SPT-\xED\x95\x9C]"
            "[reportnum :9][accesscode :-1][starttime :t0]");

  p = encodeThumbnailAnswer("/home/a/Documents/Varel/Screen Capture/img_Thumnail3.png");
  EXPECT_EQ(p.back(), 0);
  EXPECT_EQ(decodeThumbnailAnswer(p.data(), p.size()), "/home/a/Documents/Varel/Screen Capture/img_Thumnail3.png");
  // These 16 bytes are passed without a terminator, so the decoder has to stop at the given size.
  EXPECT_EQ(decodeThumbnailAnswer(reinterpret_cast<const uint8_t *>("Mobile No Screen"), 16), kNoScreenText);

  std::string ticket;
  p = encodeRestoreTicket("TICKET-0042");
  ASSERT_TRUE(decodeRestoreTicket(p.data(), p.size(), ticket, error));
  EXPECT_EQ(ticket, "TICKET-0042");
}

TEST(SupporterProtocol, FixedTextFieldsAreReadAsTerminatedTexts) {
  // serverUrl filling all 2048 bytes, no terminator: at most 1023 characters.
  std::vector<uint8_t> p(3084, 0);
  // 1024 characters of two bytes fill the 2048-byte field exactly and leave no room for a zero.
  std::vector<uint8_t> url = utf16le(std::u16string(1024, u'u'));
  std::copy(url.begin(), url.end(), p.begin());
  p[2048] = 15;                                   // uploadInterval follows untouched
  std::vector<uint8_t> sptid = utf16le(std::u16string(256, u's'));  // fills its 512 bytes too
  std::copy(sptid.begin(), sptid.end(), p.begin() + 2052);
  UploadScreenshotsParams out;
  std::string error;
  ASSERT_TRUE(decodeUploadScreenshots(p.data(), p.size(), out, error));
  // The last character gives way to the terminator, 1024 - 1 = 1023, and reading does not run on
  // into the interval behind it.
  EXPECT_EQ(out.serverUrl, std::string(1023, 'u'));
  EXPECT_EQ(out.uploadInterval, 15);
  EXPECT_EQ(out.sptid, std::string(255, 's'));

  // Encoding a too long text keeps a terminator in the field.
  UploadScreenshotsParams longer;
  longer.serverUrl = std::string(5000, 'x');
  p = encodeUploadScreenshots(longer);
  // Of the 5000 characters 1023 are kept. The last one lies at bytes 2044 and 2045, the two-byte
  // zero at 2046 and 2047.
  EXPECT_EQ(p[2046], 0);
  EXPECT_EQ(p[2047], 0);
  EXPECT_EQ(p[2045], 0);
  EXPECT_EQ(p[2044], 'x');

  // Agent records are 43 bytes apart whatever their texts hold: an identifier
  // without a zero ends at its field.
  std::vector<uint8_t> list(4 + 2 * 43, 'n');
  list[0] = 2;
  list[1] = list[2] = list[3] = 0;
  std::memset(list.data() + 4, 'I', 13);
  // The first record starts at byte 4 and its name 13 bytes later, at 17. A zero at 21 leaves four
  // letters.
  list[4 + 13 + 4] = 0;  // first name "nnnn"
  std::vector<AgentEntry> agents;
  ASSERT_TRUE(decodeAgentList(list.data(), list.size(), agents, error));
  ASSERT_EQ(agents.size(), 2u);
  EXPECT_EQ(agents[0].id, std::string(13, 'I'));
  EXPECT_EQ(agents[0].name, "nnnn");
  EXPECT_EQ(agents[1].id, std::string(13, 'n'));
  // This name fills its 30 bytes up to the very end of the payload, so reading past the field
  // would leave the buffer.
  EXPECT_EQ(agents[1].name, std::string(30, 'n'));
}

// The decoder drops the last whole character whatever it is, then ends the text at the first zero.
// "abcd" plus a zero gives "abcd", while "abcd" alone gives "abc". A lone odd byte at the end is
// ignored, and an empty outcome is refused.
TEST(SupporterProtocol, RestoreTicketLosesItsLastCharacterToTheTerminator) {
  struct Case {
    const char *what;
    std::vector<uint8_t> payload;
    bool ok;
    std::string ticket;
  };
  const Case cases[] = {
      {"terminated", utf16le(std::u16string(u"abcd\0", 5)), true, "abcd"},
      {"without terminator", utf16le(u"abcd"), true, "abc"},
      {"odd trailing byte", [] { auto v = utf16le(u"abcd"); v.push_back('e'); return v; }(), true, "abc"},
      {"text after the zero", utf16le(std::u16string(u"ab\0cd", 5)), true, "ab"},
      {"empty payload", {}, false, ""},
      {"one byte", {'a'}, false, ""},
      {"one character", utf16le(u"a"), false, ""},
      {"only a terminator", {0, 0}, false, ""},
  };
  for (const Case &c : cases) {
    std::string ticket = "unchanged", error;
    EXPECT_EQ(decodeRestoreTicket(c.payload.data(), c.payload.size(), ticket, error), c.ok) << c.what;
    if (c.ok) EXPECT_EQ(ticket, c.ticket) << c.what;
    else EXPECT_FALSE(error.empty()) << c.what;
  }
}

// Records what the link sends instead of sending it.
class FakeSender : public MessageSender {
public:
  // For copy-data, message holds the code and wParam the sender, while lParam stays 0.
  struct Sent {
    ChannelKind kind;
    int64_t handle;
    uint32_t message;
    int64_t wParam, lParam;
    std::vector<uint8_t> data;
  };
  bool postMessage(int64_t h, uint32_t m, int64_t w, int64_t l) override {
    sent.push_back({ChannelKind::Posted, h, m, w, l, {}});
    return result != 0;
  }
  int64_t sendMessage(int64_t h, uint32_t m, int64_t w, int64_t l) override {
    sent.push_back({ChannelKind::Sent, h, m, w, l, {}});
    return result;
  }
  int64_t sendCopyData(int64_t h, int64_t s, uint32_t c, const std::vector<uint8_t> &d) override {
    sent.push_back({ChannelKind::CopyData, h, c, s, 0, d});
    return result;
  }
  // Tied to result, so setting result to 0 makes sends fail and supplies an error number at the
  // same time.
  int lastError() override { return result != 0 ? 0 : ENOENT; }
  std::vector<Sent> sent;
  int64_t result = 1;
};

class SupporterLinkTest : public ChannelDirFixture {};

TEST_F(SupporterLinkTest, WithoutASupporterWindowNothingIsSent) {
  FakeSender fake;
  SupporterLink link(&fake);
  link.setSessionIndex(3);
  EXPECT_FALSE(link.notifyConnected(4000));
  EXPECT_FALSE(link.requestAgentList(4001));
  EXPECT_FALSE(link.sendInvitation("agent7"));
  EXPECT_FALSE(link.sendThumbnailAnswer(4000, kNoScreenText));
  EXPECT_TRUE(fake.sent.empty());
  // The single line comes from notifyConnected; the other calls fail silently. It has no error
  // number because no send was tried.
  EXPECT_EQ(logLines(), std::vector<std::string>{"[RemoteConnection] failed to send Viewer handle"});
}

TEST_F(SupporterLinkTest, SendsItsMessagesToTheSupporterWindow) {
  FakeSender fake;
  SupporterLink link(&fake);
  link.setSupporterWindow(12345);
  link.setSessionIndex(3);

  EXPECT_TRUE(link.notifyConnected(4000));
  EXPECT_TRUE(link.requestAgentList(4001));
  EXPECT_FALSE(link.sendInvitation(""));  // empty identifier: nothing
  EXPECT_TRUE(link.sendInvitation("agent7"));
  EXPECT_TRUE(link.sendThumbnailAnswer(4000, "/tmp/img_Thumnail3.png"));
  // Five calls but four sends, since the empty identifier was turned away before reaching the
  // sender.
  ASSERT_EQ(fake.sent.size(), 4u);

  const auto &connected = fake.sent[0];
  EXPECT_EQ(connected.kind, ChannelKind::Sent);
  EXPECT_EQ(connected.handle, 12345);
  EXPECT_EQ(connected.message, 1133u);
  // The session index set on the link travels as wParam and the viewer's handle as lParam.
  EXPECT_EQ(connected.wParam, 3);
  EXPECT_EQ(connected.lParam, 4000);

  EXPECT_EQ(fake.sent[1].message, 1128u);
  EXPECT_EQ(fake.sent[1].wParam, 3);
  EXPECT_EQ(fake.sent[1].lParam, 4001);

  const auto &invite = fake.sent[2];
  EXPECT_EQ(invite.kind, ChannelKind::CopyData);
  EXPECT_EQ(invite.message, 1130u);
  EXPECT_EQ(invite.wParam, 0);  // sender parameter 0
  EXPECT_EQ(invite.data, encodeInviteRequest({3, "agent7"}));

  EXPECT_EQ(fake.sent[3].message, 1237u);
  // The thumbnail answer names the viewer's handle as its sender, unlike the invitation, which
  // passes 0.
  EXPECT_EQ(fake.sent[3].wParam, 4000);
  EXPECT_EQ(decodeThumbnailAnswer(fake.sent[3].data.data(), fake.sent[3].data.size()), "/tmp/img_Thumnail3.png");

  // The supporter program not taking 1133 is reported.
  fake.result = 0;
  EXPECT_FALSE(link.notifyConnected(4000));
  std::vector<std::string> lines = logLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "[RemoteConnection] send Viewer handle");
  // The number in brackets is the sender's lastError(), here ENOENT, which is 2.
  EXPECT_EQ(lines.back(), "[RemoteConnection] failed to send Viewer handle [2]");
}

TEST_F(SupporterLinkTest, IncomingCopyDataReachesItsCallback) {
  // No sender is needed because this test feeds the link only with incoming messages.
  SupporterLink link(nullptr);
  std::vector<std::string> seen;
  link.onSessionRestored = [&](const std::string &t) { seen.push_back("restore " + t); };
  link.onStartUploadScreenshots = [&](const UploadScreenshotsParams &p) {
    seen.push_back("upload " + p.serverUrl + " " + std::to_string(p.uploadInterval));
  };
  link.onStartUpdateFileHistory = [&](const FileHistoryParams &p) {
    seen.push_back("history " + p.webIP + " " + std::to_string(p.raw.size()));
  };
  link.onThumbnailRequest = [&] { seen.push_back("thumbnail"); };
  link.onAgentList = [&](const std::vector<AgentEntry> &a) { seen.push_back("agents " + std::to_string(a.size())); };
  link.onInviteAnswer = [&](int32_t r, const std::string &n) { seen.push_back("answer " + std::to_string(r) + " " + n); };
  link.onRecorderStatus = [&](int64_t h, const std::vector<uint8_t> &d) {
    seen.push_back("recorder " + std::to_string(h) + " " + std::to_string(d.size()));
  };

  // Calls the link directly, without a channel, and returns what would go back to the supporter: 1
  // for handled, 0 for not.
  auto feed = [&](uint32_t code, const std::vector<uint8_t> &d, int64_t sender = 77) {
    ChannelMessage m;
    m.kind = ChannelKind::CopyData;
    m.message = code;
    m.wParam = sender;
    m.payload = d;
    return link.handleCopyData(m);
  };
  EXPECT_EQ(feed(32769, encodeRestoreTicket("NEWTICKET")), 1);
  EXPECT_EQ(feed(1240, encodeUploadScreenshots({"http://u", 60, "", 0, 0, ""})), 1);
  EXPECT_EQ(feed(1242, encodeFileHistory(FileHistoryParams{"web", 1, 0, "", "", "", 0, 0, "", {}})), 1);
  EXPECT_EQ(feed(1236, {}), 1);
  EXPECT_EQ(feed(1129, encodeAgentList({{"x", "y"}})), 1);
  EXPECT_EQ(feed(1131, encodeInviteAnswer({1, 0, "Bob"})), 1);
  // The recorder message is passed on undecoded, with its sender's handle and its bytes.
  EXPECT_EQ(feed(8889, {1, 2, 3}, 555), 1);
  EXPECT_EQ(feed(4242, {1}), 0);  // not ours
  const std::vector<std::string> expected = {"restore NEWTICKET", "upload http://u 60", "history web 5648",
                                             "thumbnail", "agents 1", "answer 1 Bob", "recorder 555 3"};
  EXPECT_EQ(seen, expected);

  // Short payloads are dropped: no callback, result 0.
  seen.clear();
  struct Short {
    uint32_t code;
    size_t size;
  };
  // Most sizes are one byte below what the message needs, such as 3083 of 3084 or 3 of the 4-byte
  // agent count. For the ticket, one byte is less than a character.
  for (Short s : {Short{1240, 3083}, Short{1242, 5647}, Short{1131, 67}, Short{1129, 3}, Short{32769, 1}}) {
    EXPECT_EQ(feed(s.code, std::vector<uint8_t>(s.size, 'a')), 0) << s.code;
  }
  // An agent count larger than the payload is refused without allocating.
  EXPECT_EQ(feed(1129, {0xFF, 0xFF, 0xFF, 0xFF}), 0);
  std::vector<uint8_t> oneMissing = encodeAgentList({{"a", "b"}, {"c", "d"}});
  // Two agents need 4 + 2 * 43 = 90 bytes. With 89 the whole list is refused, including its
  // complete first record.
  oneMissing.resize(oneMissing.size() - 1);
  EXPECT_EQ(feed(1129, oneMissing), 0);
  EXPECT_TRUE(seen.empty());

  // The ticket reaches the log only masked; drops say why.
  EXPECT_EQ(logCount("NEWTICKET"), 0u);
  // The text has to match the log letter for letter, including the spelling of onSessinRestored.
  EXPECT_EQ(logCount("[Supporter -> Viewer] onSessinRestored : NEWT****"), 1u);
  EXPECT_EQ(logCount("WM_LS_START_UPLOAD_SCREENSHOTS [serverUrl :http://u][uploadInterval :60]"), 1u);
  EXPECT_EQ(logCount("[Supporter -> Viewer] copy-data 1240 dropped: short payload (3083 of 3084 bytes)"), 1u);
  EXPECT_EQ(logCount("[Supporter -> Viewer] copy-data 1129 dropped: short payload (4294967295 agents"), 1u);

  // With nobody listening a message is taken but unhandled.
  link.onAgentList = nullptr;
  // The empty list is a valid payload, so the 0 comes from the missing callback.
  EXPECT_EQ(feed(1129, encodeAgentList({})), 0);
}

}  // namespace
