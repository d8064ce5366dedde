#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "session/MachineSettings.h"
#include "session/PlovernestProperties.h"
#include "session/lookup/AgentAddressLookup.h"
#include "sim/web/WebService.h"
#include "tests/session/SessionTestSupport.h"

namespace {

::testing::Environment *const kEnv = ::testing::AddGlobalTestEnvironment(new SessionTestEnvironment);

struct TextCase {
  const char *name;
  const char *text;
  const char *key;
  const char *expected;
};

}  // namespace

// The text search, case by case, as the lookup applies it to non-JSON answers.
TEST(ExtractJsonValue, FindsTheRawValueAfterTheKey) {
  const TextCase cases[] = {
      {"plain", "{\"returnCode\":200,\"data\":\"203.0.113.7\"}", "data", "203.0.113.7"},
      {"inner blank kept", "{\"data\" :  \"  a b  \" , \"x\":1}", "data", "a b"},
      {"first occurrence wins", "{\"metadata\":\"m\",\"data\":\"d\"}", "data", "m"},
      {"comma cuts", "{\"data\":\"1,2\"}", "data", "1"},
      {"last value", "{\"data\":42}", "data", "42"},
      {"missing key", "{\"other\":1}", "data", ""},
      {"empty key", "{\"data\":1}", "", ""},
      {"no colon", "data", "data", ""},
      {"empty text", "", "data", ""},
      {"colon at end", "data:", "data", ""},
      {"brace cuts before comma", "{\"data\":7},{\"x\":1}", "data", "7"},
  };
  for (const TextCase &c : cases) EXPECT_EQ(extractJsonValue(c.text, c.key), c.expected) << c.name;
}

// JSON answers go through the JSON reader, so a key that only contains
// "data" is not taken; other text keeps the search.
TEST(ExtractJsonValue, AnswersThatAreJsonAreReadAsJson) {
  const TextCase cases[] = {
      {"metadata first", "{\"metadata\":\"m\",\"data\":\"203.0.113.7\"}", "", "203.0.113.7"},
      {"blanks around", "  {\"data\":\" 10.1.2.3 \"}\n", "", "10.1.2.3"},
      {"number", "{\"data\":17}", "", "17"},
      {"no data", "{\"metadata\":\"m\"}", "", ""},
      {"nested only", "{\"result\":{\"data\":\"x\"}}", "", ""},
      {"not JSON after all", "{data: 1.2.3.4, x}", "", "1.2.3.4"},
      {"plain text", "data=5.6.7.8", "", ""},
      {"text with colon", "ip data: 9.9.9.9", "", "9.9.9.9"},
  };
  for (const TextCase &c : cases) EXPECT_EQ(agentAddressFromAnswer(c.text), c.expected) << c.name;
}

TEST(ManagerApiRequest, TlsFollowsThePort) {
  ManagerApiRequest r;
  r.host = "example.invalid";
  const std::pair<uint16_t, const char *> cases[] = {{443, "https"}, {8443, "https"}, {8080, "http"}, {80, "http"}};
  for (const auto &[port, scheme] : cases) {
    r.port = port;
    EXPECT_EQ(r.url().rfind(std::string(scheme) + "://", 0), 0u) << port;
  }
  r.port = 8080;
  EXPECT_EQ(r.url(), "http://example.invalid:8080/api/v1.0/quorlantis/GetApiTest");
}

// The request the web service receives, and the answer's "data" stored.
TEST(AgentAddressLookup, AsksTheManagerApiWithItsHeaders) {
  WebService web;
  ASSERT_NE(web.start(), 0);
  web.setAgentAddress("198.51.100.23");
  CPlovernestProperties props;
  props.netIP = "127.0.0.1";
  props.netPort = web.port();
  props.token = "tok-123";
  lookupAgentAddress(props);
  EXPECT_EQ(props.agentAddress.get(), "198.51.100.23");
  EXPECT_EQ(props.localAddress.get(), localIpv4Address());

  auto all = web.requests();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].method, "GET");
  EXPECT_EQ(all[0].path, "/api/v1.0/quorlantis/GetApiTest");
  EXPECT_EQ(all[0].header("Content-Type"), "application/json");
  EXPECT_EQ(all[0].header("QMT_Token"), "tok-123");
  EXPECT_EQ(all[0].header("token"), "tok-123");
  EXPECT_EQ(all[0].header("User-Agent"), "QuorlantisManager");
}

// Every failure falls back to the local address: nothing listening, a 404
// page without "data" (an answer all the same: empty), a stalled service
// (bounded by the time-out), no host.
TEST(AgentAddressLookup, FallsBackToTheLocalAddress) {
  CPlovernestProperties props;
  props.token = "t";
  {
    WebService closed;
    const uint16_t port = closed.start();
    closed.stop();  // the port is free again: connections are refused
    props.netIP = "127.0.0.1";
    props.netPort = port;
    lookupAgentAddress(props);
    EXPECT_EQ(props.agentAddress.get(), props.localAddress.get());
  }
  {
    props.netIP = "";
    props.netPort = 8080;
    props.agentAddress = "x";
    lookupAgentAddress(props);
    EXPECT_EQ(props.agentAddress.get(), props.localAddress.get());
  }
  {
    WebService web;
    ASSERT_NE(web.start(), 0);
    web.setMode("*", WebService::Mode::Stall);
    ManagerApiRequest r;
    r.host = "127.0.0.1";
    r.port = web.port();
    r.totalTimeoutMs = 500;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(r.execute());
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.response, "NULL");
    EXPECT_GE(web.stalledCount(), 1) << "the request never reached the stalled service";
    // The request's own time-out ended it: not before it, and well before
    // the default one (5 s) or never.
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    EXPECT_LT(waited, std::chrono::milliseconds(ManagerApiRequest().totalTimeoutMs / 2))
        << "the request did not end at its time-out";
  }
}

// TLS is verified: a server with an unknown certificate fails (fallback),
// "TlsCaFile" adds its CA, "AllowInsecureTls" = 1 accepts it anyway.
TEST(AgentAddressLookup, VerifiesTlsWithTheExtraCaSetting) {
  std::string cert, key;
  ASSERT_TRUE(makeTestCertificate(SessionTestEnvironment::root(), &cert, &key));
  WebService web(cert, key);
  ASSERT_NE(web.start(), 0);
  web.setAgentAddress("192.0.2.9");
  ManagerApiRequest r;
  r.host = "127.0.0.1";
  r.port = web.port();
  r.forceTls = true;

  MachineSettings::remove("TlsCaFile");
  MachineSettings::remove("AllowInsecureTls");
  EXPECT_FALSE(r.execute());
  EXPECT_EQ(web.requestCount(), 0u);

  ASSERT_TRUE(MachineSettings::writeString("TlsCaFile", cert));
  ASSERT_TRUE(r.execute());
  EXPECT_EQ(agentAddressFromAnswer(r.response), "192.0.2.9");

  MachineSettings::remove("TlsCaFile");
  ASSERT_TRUE(MachineSettings::writeDword("AllowInsecureTls", 1));
  EXPECT_TRUE(r.execute());
  MachineSettings::remove("AllowInsecureTls");
  EXPECT_EQ(web.requestCount(), 2u);
}
