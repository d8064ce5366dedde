// A malicious program of the same desktop user talking to the viewer's
// local message endpoint as the supporter program would: records whose
// sizes lie, kinds and codes nobody knows, payloads too short for their
// layout and texts that are not UTF-16. Every case ends with a log line, the
// endpoint keeps answering, and what reaches the viewer is valid text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ChannelRecord.h"
#include "platform/LocalEndpoint.h"
#include "session/supporter/SupporterLink.h"
#include "tests/hostile/HostileWire.h"

namespace {

using namespace hostile;

// A record as the channel carries it: length of the rest, kind, zero,
// message number, two 64-bit parameters, the payload.
Buf channelRecord(uint16_t kind, uint32_t code, const Buf &payload, uint32_t lengthField = 0, uint16_t zero = 0) {
  // A lengthField of 0 means the true length is computed: the 24 header bytes after the length (2
  // kind, 2 zero, 4 code, 8 and 8 parameters) plus the payload, so a 6-byte ticket gives 30. Any
  // other value is sent as it stands, which is how a case lies about its size.
  Out o;
  o.le32(lengthField ? lengthField : uint32_t(24 + payload.size())).le16(kind).le16(zero).le32(code);
  o.le64(uint64_t(77)).le64(0).raw(payload);
  return o.b;
}

// Walks from lead byte to lead byte: the high bits of the lead give the sequence length n, and a
// stray continuation byte gives 0 and fails. An empty string is valid.
bool validUtf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // The bound must be tested before the loop below, which indexes up to s[i + n - 1].
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    // Surrogates fit the three-byte pattern but are not legal UTF-8. ED A0 80 decodes to 0xD << 12
    // | 0x20 << 6 = 0xD800 and is refused, so a converter that passes lone surrogates through is
    // caught.
    if (n == 3) {
      unsigned cp = (c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
      if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    }
    i += n;
  }
  return true;
}

// Runs a real endpoint with a SupporterLink behind it. The link's callbacks flatten what they get
// into one list of (what, text) pairs, which the tests then inspect while they play the sender
// over a socket.
class HostileSupporter : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("PLOVERNEST_HOME", (tmp.path() + "/home").c_str(), 1);
    setenv("PLOVERNEST_CHANNEL_DIR", (tmp.path() + "/channel").c_str(), 1);
    link.onSessionRestored = [this](const std::string &t) { keep("ticket", t); };
    link.onStartUploadScreenshots = [this](const supporter::UploadScreenshotsParams &p) {
      // Joining the fields lets one validUtf8 call cover them all. The separator is ASCII, so a
      // sequence cut off at the end of one field cannot be completed by the start of the next and
      // still shows up as invalid.
      keep("upload", p.serverUrl + "|" + p.sptid + "|" + p.starttime);
    };
    link.onStartUpdateFileHistory = [this](const supporter::FileHistoryParams &p) {
      keep("history", p.webIP + "|" + p.fullUrl + "|" + p.subUrl + "|" + p.sptid);
    };
    link.onInviteAnswer = [this](int32_t result, const std::string &name) {
      keep("invite", std::to_string(result) + "|" + name);
    };
    link.onAgentList = [this](const std::vector<supporter::AgentEntry> &agents) {
      for (const auto &a : agents) keep("agent", a.id + "|" + a.name);
    };
    // Only copy-data records reach the link; every other kind is answered with 0.
    endpoint.setHandler([this](const ChannelMessage &m) -> int64_t {
      return m.kind == ChannelKind::CopyData ? link.handleCopyData(m) : 0;
    });
    // Started last, so that the handler, the callbacks and the two directories are in place before
    // the first record can arrive.
    endpoint.start(0);
  }
  // The handler captures this, and received and the mutex are destroyed before the endpoint, so it
  // has to be stopped while they still exist.
  void TearDown() override { endpoint.stop(); }

  void keep(const std::string &what, const std::string &text) {
    std::lock_guard<std::mutex> g(m_mutex);
    received.push_back({what, text});
  }
  // Returns a copy, so that callers can loop over it without the lock while the endpoint's thread
  // goes on adding entries.
  std::vector<std::pair<std::string, std::string>> taken() {
    std::lock_guard<std::mutex> g(m_mutex);
    return received;
  }

  std::unique_ptr<Conn> dial() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address was zeroed and the last byte is never written, so the path stays terminated.
    std::strncpy(a.sun_path, endpoint.socketPath().c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << strerror(errno);
    return std::make_unique<Conn>(fd);
  }

  // Sends a good restore ticket and waits for it: the endpoint still serves.
  void expectStillServing(const std::string &ticket) {
    auto c = dial();
    ASSERT_TRUE(c->writeAll(channelRecord(3, 32769, utf16(std::u16string(ticket.begin(), ticket.end()) + u'\0'))));
    // A reply without payload is 28 bytes: the 4-byte length and the 24-byte header. The kind is
    // therefore at offset 4 and the second parameter, which carries the result, at 20.
    uint8_t reply[28];
    ASSERT_TRUE(c->readExact(reply, sizeof reply, 8000));
    EXPECT_EQ(le16At(reply + 4), 4);
    EXPECT_EQ(le64At(reply + 20), 1u);
    bool found = false;
    // The reply has been read by now, so the callback must already have run. Earlier tickets stay
    // in the list, which is why each call needs a ticket text of its own.
    for (auto &r : taken()) found |= r.first == "ticket" && r.second == ticket;
    EXPECT_TRUE(found) << ticket;
  }

  TempDir tmp;
  SupporterLink link;
  LocalEndpoint endpoint;
  LogLines log;
  std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> received;
};

TEST_F(HostileSupporter, RecordsThatLieAboutThemselvesAreDroppedWithALine) {
  struct Case {
    const char *name;
    Buf bytes;
    bool closeEarly;  // the sender goes away after the bytes (else it waits in silence)
    const char *logged;
  };
  const Buf ticket = utf16(std::u16string(u"T1\0", 3));
  // Announces 124 bytes after the length field, but only 30 follow.
  Buf shortBody = channelRecord(3, 32769, ticket, 24 + 100);
  Buf posted = channelRecord(1, 1133, Buf{1, 2, 3});
  const std::vector<Case> cases = {
      {"length below the header", Out().le32(3).le16(3).b, true, "dropped"},
      {"length of 4 GiB", Out().le32(0xFFFFFFFFu).zeros(64).b, true, "dropped"},
      {"length just past the largest payload", Out().le32(uint32_t(24 + kChannelMaxPayload + 1)).zeros(64).b, true,
       "dropped"},
      {"length longer than the bytes, then a close", shortBody, true, "truncated record"},
      {"length longer than the bytes, then silence", shortBody, false, "record not delivered in time"},
      {"an unknown kind", channelRecord(9, 32769, ticket), true, "dropped"},
      {"a reply nobody asked for", channelRecord(4, 32769, {}), true, "unexpected reply record"},
      {"the zero field set", channelRecord(3, 32769, ticket, 0, 0xBEEF), true, "dropped"},
      {"a posted message with a payload", posted, true, "dropped"},
  };
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Many cases wait for the same word, so a line left from the previous case would satisfy this
    // one.
    log.clear();
    {
      auto c = dial();
      c->writeAll(k.bytes);
      if (k.closeEarly) c->shutdownBoth();
      // The endpoint closes the connection after a refused record.
      EXPECT_TRUE(c->waitClosed(int(LocalEndpoint::kReadTimeout.count()) + 5000));
    }
    EXPECT_TRUE(log.waitFor(k.logged, 3000)) << log.joined();
    expectStillServing("GOOD" + std::to_string(n++));
  }
}

TEST_F(HostileSupporter, PayloadsThatBreakTheirLayoutAreDroppedOrReadAsValidText) {
  struct Case {
    const char *name;
    uint32_t code;
    Buf payload;
    const char *logged;
  };
  Buf urlField;  // 2048 bytes of lone high surrogates, no terminator
  for (int i = 0; i < 1024; ++i) urlField = concat({urlField, Buf{0x00, 0xD8}});
  // Every field has its full width, 2048 + 4 + 512 + 4 + 4 + 512 = 3084 bytes, so the size is
  // right and only the texts are bad. No text field contains a zero unit to stop at.
  Buf upload = Out().raw(urlField).le32(60).raw(Buf(512, 0xDC)).le32(1).le32(2).raw(Buf(512, 0xFF)).b;
  Buf history(supporter::kFileHistorySize, 0xDD);
  Buf agentList = Out().le32(0xFFFFFFFFu).raw(Buf(43, 'a')).b;
  Buf invite(68, 0);
  // Little-endian 0x046B is 1131, the same number as the record's code. The next four bytes,
  // unaligned at offset 2, make 0x7FFFFFFF, the largest int32_t.
  invite[0] = 0x6B;
  invite[1] = 0x04;
  invite[2] = 0xFF;
  invite[3] = 0xFF;
  invite[4] = 0xFF;
  invite[5] = 0x7F;
  for (size_t i = 23; i < 68; ++i) invite[i] = 0xC3;  // a UTF-8 lead byte with nothing after it, up to the end
  // The expected line tells the two outcomes apart: "dropped" for a payload that is refused, the
  // message's name for one that is read despite its bad text.
  const std::vector<Case> cases = {
      {"a code nobody knows", 4242, Buf{1, 2, 3}, "4242"},
      {"an invitation answer of three bytes", 1131, Buf{1, 2, 3}, "copy-data 1131 dropped"},
      {"an invitation answer with a result far out of range", 1131, invite, "WM_LS_INVITEAGENT_ACK"},
      {"an agent list that counts four billion agents", 1129, agentList, "copy-data 1129 dropped"},
      {"a ticket of lone surrogates", 32769, utf16(std::u16string{char16_t(0xD800), u'a', char16_t(0xDC00), u'b', u'\0'}),
       "onSessinRestored"},
      {"a ticket of odd length", 32769, Buf{'x', 0, 'y', 0, 'z'}, "onSessinRestored"},
      {"an empty ticket", 32769, Buf{}, "copy-data 32769 dropped"},
      {"screenshot settings of bad UTF-16 without terminators", 1240, upload, "WM_LS_START_UPLOAD_SCREENSHOTS"},
      {"screenshot settings cut short", 1240, Buf(100, 'u'), "copy-data 1240 dropped"},
      {"history settings of bad UTF-16", 1242, history, "WM_LS_START_UPDATE_FILEHISTORY"},
      {"history settings one byte short", 1242, Buf(supporter::kFileHistorySize - 1, 0), "copy-data 1242 dropped"},
  };
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    log.clear();
    {
      auto c = dial();
      ASSERT_TRUE(c->writeAll(channelRecord(3, k.code, k.payload)));
      uint8_t reply[28];
      // Unlike the records of the test above, these are well formed as records, so even a refused
      // payload gets an ordinary reply.
      ASSERT_TRUE(c->readExact(reply, sizeof reply, 8000));
      EXPECT_EQ(le16At(reply + 4), 4);
    }
    EXPECT_TRUE(log.waitFor(k.logged, 3000)) << log.joined();
    for (auto &r : taken()) EXPECT_TRUE(validUtf8(r.second)) << r.first;
    // Log lines are checked as well, since text taken from a payload may end up in them.
    for (const auto &line : log.all()) EXPECT_TRUE(validUtf8(line)) << line;
    expectStillServing("GOOD" + std::to_string(n++));
  }
}

}  // namespace
