// The keyboard translator against a recording listener, with real xkb
// layouts built from their names: the fixed keys, control characters, the
// AltGr release and restore, dead keys, Scroll Lock as Meta and the focus
// rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "view/RfbKeySym.h"
#include "view/UnicodeKeySym.h"
#include "view/VirtualKeys.h"
#include "view/XkbKeyboardLayout.h"

namespace {

// X keycodes of the usual PC keyboard (evdev).
constexpr uint32_t kcShiftL = 50, kcControlL = 37, kcAltL = 64, kcAltGr = 108, kcA = 38, kcQ = 24, kcE = 26,
                   kcLeftBracket = 34, kcReturn = 36, kcKpEnter = 104, kcSuperL = 133, kc1 = 10;

// Keeps the events in sending order as short strings: a sign for press or release, then the keysym
// in uppercase hex without padding. A pressed left Shift reads +FFE1, so a whole run compares as
// one list.
class Recorder : public RfbKeySymListener {
public:
  void onRfbKeySymEvent(uint32_t keySym, bool down) override {
    // A sign, at most eight hex digits and the terminator need ten bytes, so a 32-bit keysym is
    // never cut short.
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%c%X", down ? '+' : '-', keySym);
    events.push_back(buf);
  }
  std::vector<std::string> events;
};

class FakeSystem : public KeyboardStateSource {
public:
  bool isCapsLockToggled() override { return caps; }
  bool isScrollLockToggled() override { return scroll; }
  void getKeyboardState(uint8_t state[256]) override {
    for (int i = 0; i < 256; ++i) state[i] = keys[i];
  }
  bool caps = false, scroll = false;
  uint8_t keys[256] = {};
};

// One step of a case: a key message (with the character message its
// composition gives), a focus change or a lock-key change.
struct Step {
  // The focus and lock steps set this field alone; the others keep their defaults and the test
  // body does not read them for those kinds.
  enum Kind { Down, Up, FocusLost, FocusBack, ScrollOn, ScrollOff } kind;
  uint32_t virtKey = 0;
  uint32_t keycode = 0;
  bool extended = false;
};
Step down(uint32_t k, uint32_t kc, bool ext = false) { return {Step::Down, k, kc, ext}; }
Step up(uint32_t k, uint32_t kc, bool ext = false) { return {Step::Up, k, kc, ext}; }

// The name becomes part of the gtest name, so it must be unique and hold only letters, digits and
// underscores.
struct Case {
  const char *name;
  const char *layout;
  std::vector<Step> steps;
  std::vector<std::string> expected;
};

std::vector<Case> cases() {
  using namespace vk;
  // A release must name the keysym that was pressed: Alt pressed under Scroll Lock goes out as
  // FFE7 and is released as FFE7 even though the lock is off by then; only the next press gives
  // FFE9. In the German case both halves of AltGr are let go before 40 (the @) and pressed again
  // after it, on the press and on the release of Q. In the French case the dead key sends nothing
  // until E completes it as EA.
  return {
      {"CtrlA", "us",
       {down(Control, kcControlL), down(KeyA, kcA), up(KeyA, kcA), up(Control, kcControlL)},
       {"+FFE3", "+61", "-61", "-FFE3"}},
      {"CtrlShiftA", "us",
       {down(Control, kcControlL), down(LShift, kcShiftL), down(KeyA, kcA), up(KeyA, kcA)},
       {"+FFE3", "+FFE1", "+41", "-41"}},
      {"CtrlLeftBracket", "us",
       {down(Control, kcControlL), down(Oem4, kcLeftBracket)},
       {"+FFE3", "+5B"}},
      {"CtrlDigitFallsBackToPlainCharacter", "us",
       {down(Control, kcControlL), down(Key0 + 1, kc1)},
       {"+FFE3", "+31"}},
      {"KeypadEnterAndReturn", "us",
       {down(Return, kcKpEnter, true), up(Return, kcKpEnter, true), down(Return, kcReturn), up(Return, kcReturn)},
       {"+FF8D", "-FF8D", "+FF0D", "-FF0D"}},
      {"ScrollLockSendsAltAsMeta", "us",
       {{Step::ScrollOn}, down(Menu, kcAltL), {Step::ScrollOff}, up(Menu, kcAltL), down(Menu, kcAltL)},
       {"+FFE7", "-FFE7", "+FFE9"}},
      {"FocusLossReleasesShift", "us",
       {down(LShift, kcShiftL), {Step::FocusLost}, {Step::FocusLost}},
       {"+FFE1", "-FFE1"}},
      {"WindowsKeyIgnored", "us", {down(LWin, kcSuperL, true), up(LWin, kcSuperL, true)}, {}},
      // AltGr arrives as Left Control plus Right Alt.
      {"AltGrQGerman", "de",
       {down(Control, kcAltGr), down(Menu, kcAltGr, true), down(KeyA + 16, kcQ), up(KeyA + 16, kcQ),
        up(Control, kcAltGr), up(Menu, kcAltGr, true)},
       {"+FFE3", "+FFEA", "-FFE3", "-FFEA", "+40", "+FFE3", "+FFEA", "-FFE3", "-FFEA", "-40", "+FFE3", "+FFEA",
        "-FFE3", "-FFEA"}},
      {"DeadCircumflexThenEFrench", "fr",
       {down(Oem6, kcLeftBracket), up(Oem6, kcLeftBracket), down(KeyA + 4, kcE), up(KeyA + 4, kcE)},
       {"+EA", "-EA", "-65"}},
  };
}

class KeyboardCase : public ::testing::TestWithParam<Case> {};

TEST_P(KeyboardCase, SendsTheExpectedKeySyms) {
  const Case &c = GetParam();
  XkbKeyboardLayout layout;
  // A failed load still leaves the US layout in place, so without this stop the German and French
  // cases would run on with the wrong keys.
  ASSERT_TRUE(layout.loadNames(c.layout)) << c.layout;
  FakeSystem system;
  Recorder rec;
  // Built after the three objects it gets pointers to, and so destroyed before them.
  RfbKeySym keys(&rec, &layout, &system);
  uint8_t plain[256] = {};
  for (const Step &s : c.steps) {
    switch (s.kind) {
    case Step::Down: {
      // The key message comes before its character message, as Windows delivers them. The
      // translator and the compose call below work on the same layout object.
      keys.processKeyEvent(s.virtKey, vk::keyData(s.keycode, true, s.extended));
      // The character message: what the composition of the pressed keys gave.
      const char32_t ch = layout.compose(s.keycode, plain);
      // Zero means that the press gave no character, so no character message follows.
      if (ch != 0) keys.processCharEvent(ch, vk::keyData(s.keycode, true));
      break;
    }
    case Step::Up: keys.processKeyEvent(s.virtKey, vk::keyData(s.keycode, false, s.extended)); break;
    case Step::FocusLost: keys.processFocusLoss(); break;
    case Step::FocusBack: keys.processFocusRestoration(); break;
    // Only the fake's flag changes here and the translator is not told, so it has to ask its state
    // source when the next key arrives.
    case Step::ScrollOn: system.scroll = true; break;
    case Step::ScrollOff: system.scroll = false; break;
    }
  }
  EXPECT_EQ(rec.events, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyboardCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

TEST(Keyboard, FocusRestorationPressesWhatTheSystemHoldsAndNothingTwice) {
  XkbKeyboardLayout layout;
  layout.loadNames("us");
  FakeSystem system;
  Recorder rec;
  RfbKeySym keys(&rec, &layout, &system);
  // A held left Shift appears under both the general and the left code, with the high bit meaning
  // down. The two entries must still give a single press.
  system.keys[vk::Shift] = system.keys[vk::LShift] = 0x80;
  keys.processFocusRestoration();
  // The second call finds Shift already sent as pressed and must add nothing.
  keys.processFocusRestoration();
  EXPECT_EQ(rec.events, (std::vector<std::string>{"+FFE1"}));
}

TEST(Keyboard, UnreadableLayoutFallsBackToUs) {
  XkbKeyboardLayout layout;
  // The result reports the failure, while the object stays usable with the US keys, as the q below
  // shows.
  EXPECT_FALSE(layout.loadNames("no-such-layout-xyz"));
  ASSERT_TRUE(layout.isLoaded());
  uint8_t state[256] = {};
  std::u32string out;
  EXPECT_EQ(layout.toUnicode(vk::KeyA + 16, kcQ, state, out), 1);
  EXPECT_EQ(out, U"q");
}

// Latin-1 characters map to their own code, and others with an older X keysym use that, such as
// U+0104 to 1A1. A character without one gets its code plus 0x1000000, so 1F600 becomes 101F600.
TEST(UnicodeKeySym, TableAndFallbacks) {
  const std::pair<char32_t, uint32_t> table[] = {
      {U'A', 0x41},        {U'~', 0x7E},        {0xE9, 0xE9},     {0x0104, 0x01A1},
      {0x02D8, 0x01A2},    {0x20AC, 0x20AC},    {0x05D0, 0x0CE0}, {0x1F600, 0x101F600},
  };
  for (const auto &[ch, sym] : table) EXPECT_EQ(unicodeToKeySym(ch), sym) << std::hex << static_cast<uint32_t>(ch);
}

}  // namespace
