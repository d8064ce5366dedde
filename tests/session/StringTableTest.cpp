/*
 * Checks the lookup of texts by number and language, the locale rule that picks the language, and
 * the startup choices that build on both. Lookups either name a language or use the current one,
 * which is state shared by the whole process. Tests that change it go through a guard object that
 * sets the locale variables and later returns both them and the language to a known state. The
 * rule has to be applied after the variables are set and before any text that depends on the
 * current language is loaded.
 */
#include <gtest/gtest.h>

#include <set>

#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"
#include "session/Startup.h"
#include "tests/session/SessionTestSupport.h"

namespace {

// Holds the three locale variables at chosen values for one scope. Null unsets a variable while ""
// sets it empty, and the rule is tested with both. Constructing the object does not change the
// current language; the caller applies the rule.
class LanguageEnv {
public:
  LanguageEnv(const char *all, const char *messages, const char *lang) {
    save("LC_ALL", all);
    save("LC_MESSAGES", messages);
    save("LANG", lang);
  }
  ~LanguageEnv() {
    for (auto &[name, value] : m_saved)
      if (value.first)
        setenv(name.c_str(), value.second.c_str(), 1);
      else
        unsetenv(name.c_str());
    // The current language does not follow the variables back by itself. Without this reset, a
    // Korean or Japanese case would leak into later tests that load texts without naming a
    // language.
    setUiLanguage(UiLanguage::English);
  }

private:
  void save(const char *name, const char *value) {
    const char *old = getenv(name);
    // The flag remembers whether the variable existed. The "" stands in for null because a
    // std::string cannot be built from a null pointer.
    m_saved[name] = {old != nullptr, old ? old : ""};
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  std::map<std::string, std::pair<bool, std::string>> m_saved;
};

// Lists the directives in order, so "(%s) to (%s)" gives {"%s", "%s"}, while "%%" is skipped as a
// literal percent sign. Only the character after the percent sign is kept: "%02d" would give "%0".
// A lone percent sign at the end gives "%", since substr stops at the end of the text.
std::vector<std::string> formatDirectives(const std::string &text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++i;
      continue;
    }
    out.push_back(text.substr(i, 2));
  }
  return out;
}

}  // namespace

TEST(StringTable, EnglishTextsAsTheProgramUsesThem) {
  struct Case {
    int id;
    const char *text;
  } cases[] = {
      {105, "443"},
      {247, "Stop Remote Support"},
      {249, "Close Application "},
      {263, "Red "},
      {329, "Settings"},
      {330, "Bliuetooth"},
      {347, "Developer Option"},
      {361, "Failed to connect."},
      {364, "Software\\Varel\\Plovernest"},
      {391, "(%s) agent is not available now. It is impossible to send the screen. "},
      {393, "The customer rejected 'Screen Share' request. It is impossible to send the screen. "},
      {408, "Gulim"},
      {568, "Changed the name from (%s) to (%s) "},
      {659, "EN"},
      {1348, "Screen recoding settings(No permission)"},
      {50061, "Available Disk Space : "},
      {50062, "Available Disk Space : "},
      // the pages' texts, quoted to the character (quotes, CR LF, spaces)
      {pagetext::kQuickWifiQuestion,
       "\"The connection might be closed when you change WIFI option.\r\nDo you want to proceed? \""},
      {pagetext::kAppDeleteQuestion,
       "Do you want to delete the application? \r\n(It needs the customer\xE2\x80\x99s approval at the customer side) "},
      {pagetext::kSystemTitle, "  System Info"},
      {pagetext::kAppTitleSystem, "  Application Info (System)"},
      {pagetext::kQuickBackgroundProcesses, "Background process number "},
      {pagetext::kQuickBluetooth, "Bliuetooth"},
      {pagetext::kFileDeleteQuestion, "Do you want to delete selected items? "},
      {pagetext::kFileDeleteFailed, " delete failed"},
      {pagetext::kFileCancel, "Transfer"},
  };
  // Comparison is exact, down to spelling and trailing spaces. The curly apostrophe in the delete
  // question is written as its three UTF-8 bytes; the last escape ends before the "s" because that
  // is not a hex digit.
  for (const Case &c : cases) EXPECT_EQ(loadString(c.id, UiLanguage::English), c.text) << c.id;
  // the file page's cancel button reads "Transfer" in English only
  EXPECT_EQ(loadString(pagetext::kFileCancel, UiLanguage::Japanese), "キャンセル");
  EXPECT_EQ(loadString(pagetext::kFileCancel, UiLanguage::Korean), "취소");
}

TEST(StringTable, EveryCitedTextIsThereInThreeLanguagesWithTheSameDirectives) {
  std::set<int> cited = {104, 105, 329, 357, 359, 360, 361, 362, 363, 364, 387, 389, 390, 391, 392, 393, 395,
                         396, 397, 399, 408, 409, 410, 411, 412, 413, 422, 517, 521, 522, 530, 531, 532, 546,
                         547, 548, 550, 551, 552, 553, 555, 561, 563, 564, 565, 566, 568, 570, 571, 572, 573,
                         574, 575, 576, 629, 630, 654, 655, 656, 657, 658, 659, 1324, 1325, 1346, 1348, 1349,
                         50061, 50062};
  for (int id = 247; id <= 275; ++id)
    if (id != 253) cited.insert(id);
  for (int id = 330; id <= 347; ++id) cited.insert(id);
  for (int id = 533; id <= 540; ++id) cited.insert(id);
  std::vector<int> ids = stringTableIds();
  std::set<int> present(ids.begin(), ids.end());
  for (int id : cited) EXPECT_TRUE(present.count(id)) << "missing text " << id;

  // Runs over the table and not the cited list, so a text nobody cites must have its translations
  // and matching directives too.
  for (int id : ids) {
    const std::string &en = loadString(id, UiLanguage::English);
    EXPECT_FALSE(en.empty()) << id;
    for (UiLanguage l : {UiLanguage::Japanese, UiLanguage::Korean}) {
      const std::string &t = loadString(id, l);
      EXPECT_FALSE(t.empty()) << id;
      // The same arguments go to the text in whichever language is loaded, so a translation that
      // drops or reorders a directive would pair them wrongly.
      EXPECT_EQ(formatDirectives(t), formatDirectives(en)) << "text " << id << ": " << t;
    }
  }
}

TEST(StringTable, TranslationsAndMissingTexts) {
  EXPECT_EQ(loadString(408, UiLanguage::Japanese), "MS UI Gothic");
  EXPECT_EQ(loadString(408, UiLanguage::Korean), "굴림");
  EXPECT_EQ(loadString(659, UiLanguage::Japanese), "JP");
  EXPECT_EQ(loadString(659, UiLanguage::Korean), "KR");
  EXPECT_EQ(loadString(361, UiLanguage::Korean), "연결하지 못했습니다.");
  EXPECT_EQ(loadString(364, UiLanguage::Japanese), "Software\\Varel\\Plovernest") << "English only";
  EXPECT_EQ(loadString(616), "") << "the default AP2P port is not in the table";
  // A missing text reads as 0, so the number alone cannot tell a missing entry from a stored "0".
  EXPECT_EQ(loadStringInt(616), 0);
  EXPECT_EQ(loadStringInt(105), 443);
}

TEST(StringTable, LanguageRuleFollowsTheLocaleVariables) {
  struct Case {
    const char *all, *messages, *lang;
    UiLanguage expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, UiLanguage::English},
      {nullptr, nullptr, "ko_KR.UTF-8", UiLanguage::Korean},
      {nullptr, nullptr, "ja_JP.UTF-8", UiLanguage::Japanese},
      {nullptr, "ja_JP.UTF-8", "ko_KR.UTF-8", UiLanguage::Japanese},
      {"ko_KR", "ja_JP", "ja_JP", UiLanguage::Korean},
      {"", "", "ja", UiLanguage::Japanese},  // empty variables are skipped
      {"C", nullptr, "ko_KR", UiLanguage::English},
      {nullptr, nullptr, "de_DE.UTF-8", UiLanguage::English},
  };
  // LC_ALL comes before LC_MESSAGES, and that before LANG. The first non-empty one decides even
  // when its language is not supported: "C" gives English although LANG says ko_KR. The guard is
  // rebuilt for each case, so no case sees the variables of the one before.
  for (const Case &c : cases) {
    LanguageEnv env(c.all, c.messages, c.lang);
    EXPECT_EQ(applyUiLanguageRule(), c.expected) << (c.lang ? c.lang : "-");
    // The rule must store its choice as well as return it.
    EXPECT_EQ(uiLanguage(), c.expected);
  }
}

TEST(Startup, SkinThemeAndWindowGeometry) {
  {
    LanguageEnv env(nullptr, nullptr, "ja_JP.UTF-8");
    startup::applyLanguageRule();
    // Loaded after the rule has run, because the code and font match texts 659 and 408 of the
    // current language.
    startup::SkinThemeSetup s = startup::loadSkinThemeSetup();
    EXPECT_EQ(s.languageCode, "JP");
    EXPECT_EQ(s.fontFace, "MS UI Gothic");
    EXPECT_EQ(s.textSize, 16);
    EXPECT_EQ(loadString(361), "接続できませんでした。");
  }
  {
    LanguageEnv env(nullptr, nullptr, "ko_KR.UTF-8");
    startup::applyLanguageRule();
    startup::SkinThemeSetup s = startup::loadSkinThemeSetup();
    EXPECT_EQ(s.languageCode, "KR");
    EXPECT_EQ(s.textSize, 12);
  }
  // The two calls' flags differ only in bit 0x20 (0x26 = 0x20 + 6), and only the call with it
  // expects a maximised window. A height of 1040 gives 768, while 600 stays 600.
  auto g = startup::initialWindowGeometry(1040, 0x26);
  EXPECT_EQ(g.width, 1024);
  EXPECT_EQ(g.height, 768);
  EXPECT_TRUE(g.maximised);
  g = startup::initialWindowGeometry(600, 6);
  EXPECT_EQ(g.height, 600);
  EXPECT_FALSE(g.maximised);
}

TEST(Startup, AutomaticRecordingSettingOrModeBit) {
  setSettingsText("");
  // With no setting, mode bit 0x80 decides, and 6 does not contain it. A stored value overrides
  // the bit both ways: 0 turns recording off despite 0x80, and 1 turns it on with no bits set.
  // Each rewrite must show in the next call, so the answer cannot be cached.
  EXPECT_TRUE(startup::automaticRecordingEnabled(0x80));
  EXPECT_FALSE(startup::automaticRecordingEnabled(6));
  setSettingsText("vMobileAutoRecord=0\n");
  EXPECT_FALSE(startup::automaticRecordingEnabled(0x80));
  setSettingsText("vMobileAutoRecord=1\n");
  EXPECT_TRUE(startup::automaticRecordingEnabled(0));
}
