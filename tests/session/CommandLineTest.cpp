/*
 * Applies command lines to a fresh property object and compares what they leave there with an
 * expected Outcome, whose initial values describe an empty line. The option parser and the number
 * conversion are also called directly, so a failure can be traced to one layer. The broker host
 * depends on the machine settings as well as on the line, so setSettingsText has to run before
 * applyCommandLine. The last test checks which parts of the line reach the log.
 */
#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "resources/strings/StringTable.h"
#include "session/CommandLine.h"
#include "session/MachineSettings.h"
#include "session/PlovernestProperties.h"
#include "session/StoredValueCipher.h"
#include "base/ValueParse.h"
#include "tests/session/SessionTestSupport.h"

namespace {

// Puts a program name at index 0, as argv has it, then cuts the line at runs of white space. There
// is no quoting, so a value containing a blank has to be passed as a hand-written vector. An empty
// line gives the program name alone.
std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> args{"tirvalescope"};
  std::istringstream in(line);
  std::string a;
  while (in >> a) args.push_back(a);
  return args;
}

// What the command line leaves in the properties.
struct Outcome {
  // The fields are filled by position in the longest case of OptionsIntoProperties, so their order
  // matters as well as their initial values.
  std::string ticket;
  int modeFlags = 6;
  int supporterWindow = 0;
  int sessionIndex = 0;
  bool invited = false;
  std::string relay = "127.0.0.1";  // text 104 when nothing names the broker
  int relayPort = 443;
  int ap2pPort = 0;
  std::string netIP;
  int netPort = 0;
  std::string companyFK, token, managerID;

  // Copies the values out, because the properties in run() are gone by the time the comparison
  // happens.
  static Outcome of(const CPlovernestProperties &p) {
    Outcome o;
    o.ticket = p.ticket.get();
    o.modeFlags = p.modeFlags;
    o.supporterWindow = p.supporterWindow;
    o.sessionIndex = p.sessionIndex;
    o.invited = p.invitedSession;
    o.relay = p.relayServerAddress.get();
    o.relayPort = p.relayServerPort;
    o.ap2pPort = p.ap2pPort;
    o.netIP = p.netIP.get();
    o.netPort = p.netPort;
    o.companyFK = p.companyFK.get();
    o.token = p.token.get();
    o.managerID = p.managerID.get();
    return o;
  }
  // A field added later is compared automatically, but operator<< below has to be extended by hand
  // to show it.
  bool operator==(const Outcome &) const = default;
};

// GoogleTest prints both sides of a failed comparison through this operator.
std::ostream &operator<<(std::ostream &os, const Outcome &o) {
  return os << "{T=" << o.ticket << " M=" << o.modeFlags << " H=" << o.supporterWindow << " A=" << o.sessionIndex
            << " transfer=" << o.invited << " relay=" << o.relay << ":" << o.relayPort << " ap2p=" << o.ap2pPort
            << " net=" << o.netIP << ":" << o.netPort << " fk=" << o.companyFK << " token=" << o.token
            << " manager=" << o.managerID << "}";
}

// New properties for each line keep one case's options from leaking into the next.
Outcome run(const std::string &line) {
  CPlovernestProperties props;
  applyCommandLine(split(line), props);
  return Outcome::of(props);
}

}  // namespace

// A dash followed by a digit is a value, so "-M -5" stores -5. A dash followed by a letter starts
// the next option, so "-serverPort -M 1" leaves the port at 443 and sets the mode to 1. When an
// option is repeated, its first occurrence wins.
TEST(CommandLine, OptionsIntoProperties) {
  setSettingsText("");
  auto with = [](auto change) {
    Outcome o;
    change(o);
    return o;
  };
  struct Case {
    const char *line;
    Outcome expected;
  } cases[] = {
      {"", Outcome{}},
      {"-H 12345 -M 1", with([](Outcome &o) { o.supporterWindow = 12345, o.modeFlags = 1; })},
      {"-serverIP a b", with([](Outcome &o) { o.relay = "a"; })},
      {"-M -5", with([](Outcome &o) { o.modeFlags = -5; })},
      {"-M -x", Outcome{}},  // no value: the default stays
      {"-M 4 -M 8", with([](Outcome &o) { o.modeFlags = 4; })},
      {"-transfer yes", with([](Outcome &o) { o.invited = true; })},
      {"-t lower -m 1", Outcome{}},  // names are case-sensitive
      {"stray -A 3", with([](Outcome &o) { o.sessionIndex = 3; })},
      {"-M 12abc -A +7 -H abc", with([](Outcome &o) { o.modeFlags = 12, o.sessionIndex = 7; })},
      {"-netPort 99999999999 -ap2pPort -99999999999",
       with([](Outcome &o) { o.netPort = INT_MAX, o.ap2pPort = INT_MIN; })},
      {"-serverPort -M 1", with([](Outcome &o) { o.modeFlags = 1; })},  // port without value: 443
      {"-serverIP -T tk", with([](Outcome &o) { o.ticket = "tk"; })},    // host without value: fallback
      {"-unknown 5 -T tk extra",
       with([](Outcome &o) { o.ticket = "tk"; })},
      {"-T tk -M 2 -H 5 -A 7 -transfer -serverIP h -serverPort 8443 -ap2pPort 9000 -netIP n -netPort 80 "
       "-companyFK c -token t -managerID m",
       Outcome{"tk", 2, 5, 7, true, "h", 8443, 9000, "n", 80, "c", "t", "m"}},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.line), c.expected) << "command line: " << c.line;
}

TEST(CommandLine, ValueListsAndOptionNames) {
  // Here "-x" counts as an option name, so the first -M ends with an empty list. The later "-M 4"
  // is dropped together with its 4.
  CommandLineOptions o = parseCommandLineOptions(split("x -serverIP a b -M -x -M 4 -T"));
  EXPECT_EQ(o["-serverIP"], (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(o["-M"].empty()) << "the first occurrence stays, the second is dropped";
  EXPECT_TRUE(o["-T"].empty());
  // The stray word stands before the first option and belongs to none.
  EXPECT_EQ(o.count("x"), 0u);

  // A name is a dash followed by something other than a digit. A second dash qualifies, a dash
  // with nothing behind it does not.
  EXPECT_TRUE(isCommandLineOptionName("-T"));
  EXPECT_TRUE(isCommandLineOptionName("--"));
  EXPECT_FALSE(isCommandLineOptionName("-5"));
  EXPECT_FALSE(isCommandLineOptionName("-"));
  EXPECT_FALSE(isCommandLineOptionName("T"));
}

// Leading white space and one sign are accepted, then digits are read up to the first other
// character: "0x10" stops at the x and gives 0, "- 5" stops at the blank. Values outside the int
// range are clamped to its ends instead of wrapping.
TEST(CommandLine, WtoiSemantics) {
  struct Case {
    const char *text;
    int value;
  } cases[] = {{"42", 42},   {"  \t42", 42}, {"-17", -17},    {"+8", 8},     {"12abc", 12},
               {"abc", 0},   {"", 0},        {"- 5", 0},      {"0x10", 0},   {"2147483647", INT_MAX},
               {"2147483648", INT_MAX},      {"-2147483648", INT_MIN},       {"-2147483649", INT_MIN}};
  for (const Case &c : cases) EXPECT_EQ(valueparse::wtoi(c.text), c.value) << c.text;
}

TEST(CommandLine, BrokerHostFallsBackToTheStoredValueThenTheBuiltInHost) {
  // "qrn.varel.test" under the built-in key (see the cipher tests).
  struct Case {
    std::string settings;
    std::string host;
  } cases[] = {
      {"UseNmsAddr=743e7716052e19f1137cf5c53989b1ec\n", "qrn.varel.test"},
      {"UseNmsAddr=743e7716052e19f1137cf5c53989b1ec00000000000000000000000000000000\n", "qrn.varel.test"},
      {"UseNmsAddr=" + std::string(66, 'a') + "\n", "127.0.0.1"},  // 33 bytes: does not fit, unreadable
      {"UseNmsAddr=zz\n", "127.0.0.1"},
      {"DefaultRelayHost=relay.lab\n", "relay.lab"},
      {"", loadString(104)},
  };
  for (const Case &c : cases) {
    setSettingsText(c.settings);
    CPlovernestProperties props;
    // The line names no -serverIP, so the host has to come from the settings or the built-in text.
    CommandLineResult r = applyCommandLine({"tirvalescope", "-T", "x"}, props);
    EXPECT_EQ(props.relayServerAddress.get(), c.host) << c.settings;
    // The flag is set in the fallback cases too, where the stored value is unusable or absent.
    EXPECT_TRUE(r.relayHostFromSettings);
  }
  // A value that deciphers to nothing names no host.
  auto empty = storedValueEncipher("");
  setSettingsText("UseNmsAddr=" + MachineSettings::toHex({empty.begin(), empty.end()}) + "\n");
  CPlovernestProperties props;
  applyCommandLine({"tirvalescope"}, props);
  EXPECT_EQ(props.relayServerAddress.get(), "127.0.0.1");
}

TEST(CommandLine, LogsTheLineWithoutSecrets) {
  setSettingsText("");
  AppLogCapture log;
  CPlovernestProperties props;
  CommandLineResult r = applyCommandLine(
      {"tirvalescope", "-T", "SECRETTICKET", "more", "-token", "TOKENVALUE", "-M", "1", "-transfer"}, props);
  EXPECT_EQ(r.brokerTicket, "SECRETTICKET");
  EXPECT_EQ(props.ticket.get(), "SECRETTICKET");
  // A masked value keeps up to four characters and gets four stars, so "more" becomes "more****".
  // Both values of -T are masked, while the number after -M stays readable.
  EXPECT_TRUE(log.contains("[CommandLine : tirvalescope -T SECR**** more**** -token TOKE**** -M 1 -transfer]"));
  EXPECT_TRUE(log.contains("Invited Session"));
  EXPECT_FALSE(log.anyContains("SECRETTICKET"));
  EXPECT_FALSE(log.anyContains("TOKENVALUE"));
}
