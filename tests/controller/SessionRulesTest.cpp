/*
 * Checks the session's decision rules as plain functions: values go in, and the returned number,
 * flag, plan or string is compared, with no session or window built. The rules share no state
 * here, so the tests can run in any order. Where a rule looks up a text number, 0 stands for no
 * numbered text.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "session/controller/SessionRules.h"

namespace {

using namespace sessionrules;

// Each flag is set alone once, so a rule that ignored one of them would fail on that flag's own
// line.
TEST(SessionRules, RecoveryOnlyForOwnUnendedSessions) {
  EXPECT_TRUE(mayRecover(false, false, false));
  EXPECT_FALSE(mayRecover(true, false, false));   // invited session
  EXPECT_FALSE(mayRecover(false, true, false));   // the user chose to quit
  EXPECT_FALSE(mayRecover(false, false, true));   // the customer ended it
  EXPECT_FALSE(mayRecover(true, true, true));
}

// The supporter program's invitation answer: results 0 to 3 name texts 389
// to 392; anything else, the extremes of the 32-bit result included, shows
// nothing (and is compared before any addition).
TEST(SessionRules, InviteAnswerTextsOnlyForTheFourResults) {
  const struct {
    int32_t result;
    // INT32_MAX - 388 is the smallest result for which adding 389 would overflow a 32-bit int.
    int text;
  } cases[] = {{0, 389}, {1, 390}, {2, 391}, {3, 392},      {4, 0},          {-1, 0},
               {-389, 0}, {INT32_MAX, 0}, {INT32_MAX - 388, 0}, {INT32_MIN, 0}, {INT32_MIN + 389, 0}};
  for (const auto &c : cases) EXPECT_EQ(inviteAnswerText(c.result), c.text) << c.result;
}

// A text passed in extra is shown literally and the number drops to 0, even for 389 and 392. Text
// 359 turns into 399 when the customer ended the session.
TEST(SessionRules, MessageBoxPlans) {
  struct Case {
    int text;
    std::string extra;
    int value;
    bool customerEnded;
    int shownText;
    std::string literal;
    // For text 395 this is 329 plus the value, so 3 gives 332; 19 is out of range and falls back
    // to 329.
    int settingText;
    bool quit;
  } cases[] = {
      {359, "", 0, false, 359, "", 0, true},
      {359, "", 0, true, 399, "", 0, true},
      {361, "", 0, false, 361, "", 0, false},
      {0, "Hello from the device", 0, false, 0, "Hello from the device", 0, false},
      {389, "(Kim) agent is accepting", 0, false, 0, "(Kim) agent is accepting", 0, false},
      {392, "Failed to invite an agent", 0, false, 0, "Failed to invite an agent", 0, false},
      {395, "", 3, false, 395, "", 332, false},
      {395, "", 0, false, 395, "", 329, false},
      {395, "", 19, false, 395, "", 329, false},
      {363, "", 0, false, 363, "", 0, false},
      {397, "", 0, false, 397, "", 0, false},
  };
  for (const auto &c : cases) {
    MessageBoxPlan p = planMessageBox(c.text, c.extra, c.value, c.customerEnded);
    EXPECT_EQ(p.textNumber, c.shownText) << c.text;
    EXPECT_EQ(p.literal, c.literal) << c.text;
    EXPECT_EQ(p.quickSettingText, c.settingText) << c.text;
    EXPECT_EQ(p.quitAfter, c.quit) << c.text;
    // Compared with the same column as quitAfter: a plan that quits must also stop the recording.
    EXPECT_EQ(p.stopRecording, c.quit) << c.text;
  }
}

TEST(SessionRules, SystemMessageTexts) {
  EXPECT_EQ(systemMessageText(1), 546);
  EXPECT_EQ(systemMessageText(6), 552);
  EXPECT_EQ(systemMessageText(21), 576);
  EXPECT_EQ(systemMessageText(2), 0);
  EXPECT_EQ(systemMessageText(9), 0);
  EXPECT_EQ(systemMessageText(0xFFFFFFFFu), 0);

  // Number 2 has a text only here and number 1 only in systemMessageText; 9 has none in either.
  EXPECT_EQ(systemMessageWithParam(2).textNumber, 547);
  SystemMessageWithParam rename = systemMessageWithParam(14);
  EXPECT_EQ(rename.textNumber, 568);
  // Must stop the test on failure, because keys[1] is read next.
  ASSERT_EQ(rename.keys.size(), 2u);
  EXPECT_STREQ(rename.keys[1], "renameNew");
  EXPECT_EQ(systemMessageWithParam(9).textNumber, 0);
  EXPECT_EQ(systemMessageWithParam(1).textNumber, 0);
}

TEST(SessionRules, PlaceholdersNeverFormatDeviceText) {
  EXPECT_EQ(fillPlaceholders("The customer installed %s.", {"Maps"}), "The customer installed Maps.");
  EXPECT_EQ(fillPlaceholders("%s -> %s", {"a.txt", "b.txt"}), "a.txt -> b.txt");
  // a device name full of directives comes out literally
  EXPECT_EQ(fillPlaceholders("App %s", {"%s%n%d%%"}), "App %s%n%d%%");
  // A placeholder without a value becomes empty.
  EXPECT_EQ(fillPlaceholders("%s and %s", {"one"}), "one and ");
  // In the template %% shrinks to one percent sign, while %d stays as written.
  EXPECT_EQ(fillPlaceholders("100%% %d", {}), "100% %d");
  EXPECT_EQ(fillPlaceholders("trailing %", {}), "trailing %");
}

}  // namespace
