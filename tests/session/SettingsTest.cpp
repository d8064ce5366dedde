/*
 * Exercises how settings text becomes typed values, which file wins, what a write leaves in place,
 * and how folders and properties follow from the result. Everything goes through process-wide
 * state: environment variables and the one settings file that PLOVERNEST_SETTINGS names. Tests
 * that need particular settings therefore rewrite that file first, and tests that need other
 * variables change them through a scoped object that puts the old values back. The shared test
 * environment must have run its SetUp before any path is built, because the root folder is empty
 * until then.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "session/MachineSettings.h"
#include "session/PlovernestProperties.h"
#include "base/log/LogFolders.h"
#include "tests/session/SessionTestSupport.h"

// Registration has to happen during static initialisation, before the tests run. The variable
// exists only to trigger it; googletest owns the environment object and deletes it.
static ::testing::Environment *const kSessionEnv = ::testing::AddGlobalTestEnvironment(new SessionTestEnvironment);

namespace {

bool isFolder(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Built on each call, since root() is filled in by SetUp, after static initialisation. The
// trailing slash lets callers append names directly.
std::string home() { return SessionTestEnvironment::root() + "/home/"; }

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const char *value) : m_name(name) {
    // The old value is copied before the change, because setenv or unsetenv may invalidate the
    // pointer getenv returned. A null value means the variable is unset.
    const char *old = getenv(name);
    if (old) m_old = old, m_had = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_had)
      setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      unsetenv(m_name.c_str());
  }

private:
  std::string m_name, m_old;
  // Tells a variable that was unset from one that was set to an empty string, so the destructor
  // restores the right state.
  bool m_had = false;
};

}  // namespace

TEST(MachineSettings, ReadsTypedValuesFromTheSettingsFile) {
  setSettingsText(
      "# installer values\n"
      "vMobileRecordFolder = /data/rec \n"
      "Quoted=\"  padded \\\"x\\\" \\\\ end  \"\n"
      "vMobileAutoRecord=1\n"
      "ProxyPort=0x1F90\n"
      "Negative=-1\n"
      "Bad=12abc\n"
      "UseNmsAddr=74 3e 77 16 05 2e 19 f1 13 7c f5 c5 39 89 b1 ec\n"
      "OddHex=abc\n"
      "[Other]\n"
      "Hidden=1\n"
      "[Plovernest]\n"
      "useproxy=1\n");
  EXPECT_EQ(MachineSettings::readString("vMobileRecordFolder"), "/data/rec");
  EXPECT_EQ(MachineSettings::readString("Quoted"), "  padded \"x\" \\ end  ");
  EXPECT_EQ(MachineSettings::readDword("vMobileAutoRecord"), 1u);
  // Hex is accepted: 0x1F90 = 4096 + 3840 + 144 = 8080. A negative number wraps to 32 bits, and
  // trailing letters reject the whole value instead of yielding 12.
  EXPECT_EQ(MachineSettings::readDword("ProxyPort"), 8080u);
  EXPECT_EQ(MachineSettings::readDword("Negative"), 0xFFFFFFFFu);
  EXPECT_EQ(MachineSettings::readDword("Bad"), std::nullopt);
  auto bin = MachineSettings::readBinary("UseNmsAddr");
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->size(), 16u);
  EXPECT_EQ((*bin)[0], 0x74);
  EXPECT_EQ(MachineSettings::readBinary("OddHex"), std::nullopt);
  // Sixteen bytes against a limit of 8 give no value at all, not the first 8 bytes.
  EXPECT_EQ(MachineSettings::readBinary("UseNmsAddr", 8), std::nullopt) << "longer than the reader's buffer";
  EXPECT_EQ(MachineSettings::readString("Hidden"), std::nullopt) << "other sections are not ours";
  EXPECT_EQ(MachineSettings::readDword("UseProxy"), 1u) << "names compare without case";
  EXPECT_EQ(MachineSettings::readString("Missing"), std::nullopt);
}

TEST(MachineSettings, UserFileOverridesTheSystemFileValueByValue) {
  std::string dir = SessionTestEnvironment::root() + "/layers/";
  writeWholeFile(dir + "system.conf", "UseProxy=1\nProxyIP=10.0.0.1\n");
  writeWholeFile(dir + "user.conf", "ProxyIP=192.0.2.7\n");
  std::vector<std::string> paths = {dir + "system.conf", dir + "user.conf"};
  // Later paths win, so the user file must come last. UseProxy is only in the first file and still
  // shows through.
  EXPECT_EQ(MachineSettings::readRawFrom(paths, "ProxyIP"), "192.0.2.7");
  EXPECT_EQ(MachineSettings::readRawFrom(paths, "UseProxy"), "1");

  std::string settings = getenv("PLOVERNEST_SETTINGS");
  // The override variable replaces both layers: the same single file is read and written.
  EXPECT_EQ(MachineSettings::readPaths(), std::vector<std::string>{settings});
  EXPECT_EQ(MachineSettings::writePath(), settings);
  {
    ScopedEnv noOverride("PLOVERNEST_SETTINGS", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(MachineSettings::readPaths(),
              (std::vector<std::string>{"/etc/xdg/varel/plovernest.conf", "/cfg/varel/plovernest.conf"}));
    EXPECT_EQ(MachineSettings::writePath(), "/cfg/varel/plovernest.conf");
  }
}

TEST(MachineSettings, WritesKeepTheRestOfTheFile) {
  // vMobileAutoRecord starts out only under [Other], so writing it must add a separate entry and
  // leave the 7 there alone.
  setSettingsText("# keep me\nTop=1\n[Other]\nvMobileAutoRecord=7\n[Plovernest]\nProxyIP=a\n; tail\n");
  ASSERT_TRUE(MachineSettings::writeDword("vMobileAutoRecord", 0));
  ASSERT_TRUE(MachineSettings::writeString("ProxyIP", "b"));
  // Outer spaces and backslashes must survive the reader's trimming and unescaping, so this checks
  // the round trip.
  ASSERT_TRUE(MachineSettings::writeString("vMobileRecordFolder", " C:\\Rec\\ "));
  ASSERT_TRUE(MachineSettings::writeBinary("ProxyPW", {0x00, 0xAB, 0xFF}));
  EXPECT_EQ(MachineSettings::readDword("vMobileAutoRecord"), 0u);
  EXPECT_EQ(MachineSettings::readString("ProxyIP"), "b");
  EXPECT_EQ(MachineSettings::readString("vMobileRecordFolder"), " C:\\Rec\\ ");
  EXPECT_EQ(MachineSettings::readBinary("ProxyPW"), (std::vector<uint8_t>{0x00, 0xAB, 0xFF}));
  std::string text = readWholeFile(getenv("PLOVERNEST_SETTINGS"));
  // One unbroken match proves that the comment, the foreign section and the order are kept, with
  // ProxyIP replaced in place. The tail is looked for separately, so new entries may stand before
  // it.
  EXPECT_NE(text.find("# keep me\nTop=1\n[Other]\nvMobileAutoRecord=7\n[Plovernest]\nProxyIP=b\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("; tail"), std::string::npos);
  EXPECT_NE(text.find("ProxyPW=00abff"), std::string::npos);

  ASSERT_TRUE(MachineSettings::remove("ProxyIP"));
  EXPECT_EQ(MachineSettings::readString("ProxyIP"), std::nullopt);

  // A new file gets its folder and a top-level entry.
  std::string fresh = SessionTestEnvironment::root() + "/new/dir/plovernest.conf";
  ScopedEnv other("PLOVERNEST_SETTINGS", fresh.c_str());
  ASSERT_TRUE(MachineSettings::writeDword("vMobileAutoRecord", 1));
  EXPECT_EQ(readWholeFile(fresh), "vMobileAutoRecord=1\n");
}

TEST(Folders, NormalisationRemovesBackslashPairsAndTrims) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"D:\\\\\\\\Rec", "D:Rec"},  // D, colon, four backslashes, Rec
      {"D:\\\\Rec", "D:Rec"},
      {"D:\\\\\\Rec", "D:\\Rec"},  // three: one pair goes, one stays
      {"C:\\Rec", "C:\\Rec"},      // a single backslash is kept
      {"  /data/rec \t", "/data/rec"},
      {"   ", ""},
      {"", ""},
  };
  // Pairs are deleted outright, not collapsed to one backslash, so an even run vanishes and an odd
  // run leaves one.
  for (const Case &c : cases) EXPECT_EQ(normaliseFolderText(c.in), c.out) << c.in;
}

TEST(Folders, DefaultsLiveUnderTheDocumentsBase) {
  setSettingsText("");
  EXPECT_EQ(plovernest::documentsBase(), home());
  // The app log uses lower-case "varel" and the file logger "Varel"; on a case-sensitive file
  // system these are two different folders.
  EXPECT_EQ(plovernest::appLogFolder(), home() + "varel/Log/Mobile/");
  EXPECT_EQ(plovernest::fileLoggerFolder(), home() + "Varel/Log/");
  CPlovernestProperties props;
  EXPECT_EQ(props.recordFolder(), home() + "Varel/Record/");
  EXPECT_EQ(props.captureFolder(), home() + "Varel/Screen Capture/");
  // The folder must already exist once the getter has returned, without a separate create call.
  EXPECT_TRUE(isFolder(props.recordFolder()));
  EXPECT_TRUE(isFolder(props.captureFolder()));
}

TEST(Folders, SettingsChooseTheFoldersAndEmptyValuesFallBack) {
  std::string rec = SessionTestEnvironment::root() + "/chosen/rec";
  // The quotes carry the padding past the settings reader, so the trimming checked here is the
  // folder code's own. A value of blanks alone trims to empty and selects the default.
  setSettingsText("vMobileRecordFolder=\"  " + rec + "  \"\nvMobileScreenCaptureFolder=\"   \"\n");
  CPlovernestProperties props;
  EXPECT_EQ(props.recordFolder(), rec + "/") << "trimmed, with the separator file names are appended to";
  EXPECT_TRUE(isFolder(rec));
  EXPECT_EQ(props.captureFolder(), home() + "Varel/Screen Capture/");
  props.setCaptureFolder(SessionTestEnvironment::root() + "/cap/");
  EXPECT_EQ(props.captureFolder(), SessionTestEnvironment::root() + "/cap/");
  EXPECT_TRUE(isFolder(props.captureFolder()));
}

TEST(Folders, DocumentsBaseFollowsXdgUserDirs) {
  std::string root = SessionTestEnvironment::root() + "/xdg";
  writeWholeFile(root + "/config/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  // Both variables are cleared so that neither can decide the base before user-dirs.dirs is
  // consulted.
  ScopedEnv noHome("PLOVERNEST_HOME", nullptr);
  ScopedEnv noDocs("XDG_DOCUMENTS_DIR", nullptr);
  ScopedEnv h("HOME", (root + "/user").c_str());
  ScopedEnv c("XDG_CONFIG_HOME", (root + "/config").c_str());
  EXPECT_EQ(plovernest::documentsBase(), root + "/user/Dokumente/");
  // Stacks on top of c, hiding the file written above, so the base falls back to Documents under
  // HOME. Destructors run in reverse, so c2 puts back c's value before c puts back the original.
  ScopedEnv c2("XDG_CONFIG_HOME", (root + "/none").c_str());
  EXPECT_EQ(plovernest::documentsBase(), root + "/user/Documents/");
}

TEST(Properties, DefaultsAndServerScaleRule) {
  setSettingsText("");
  CPlovernestProperties p;
  EXPECT_EQ(p.relayServerPort, 0);
  EXPECT_EQ(p.modeFlags, 6);
  EXPECT_EQ(p.width, 800);
  EXPECT_EQ(p.height, 1280);
  EXPECT_EQ(p.colorDepth, 4);
  EXPECT_EQ(p.pictureQuality, 1);
  EXPECT_TRUE(p.addonSupported);
  EXPECT_TRUE(p.tabDetailShown);
  EXPECT_TRUE(p.tabsShown);
  EXPECT_TRUE(p.serverScaleSwitch);
  EXPECT_TRUE(p.multitouchEnable);
  EXPECT_EQ(p.mainAppVersion, 1);
  EXPECT_EQ(p.displayCount, 1);
  EXPECT_FALSE(p.connected);
  EXPECT_TRUE(p.ticket.empty());
  EXPECT_EQ(p.fileLogger, nullptr);

  struct Case {
    int version;
    bool enabled;
  } cases[] = {{1829, true}, {1830, false}, {1000000, false}, {1000001, true},
               {1020160823, true}, {1020160824, false}, {-5, true}};
  // The cases pin both sides of each boundary: scaling is off from 1830 to 1000000 and again from
  // 1020160824, and on at 1829, 1000001 and 1020160823. The switch itself stays at its default of
  // true throughout.
  for (const Case &c : cases) {
    p.mainAppVersion = c.version;
    EXPECT_EQ(p.serverScaleEnabled(), c.enabled) << c.version;
  }
}

TEST(Properties, LogObjectsRunAtVerbosityZero) {
  CPlovernestProperties p;
  p.createLogObjects();
  ASSERT_NE(p.fileLogger, nullptr);
  ASSERT_NE(p.logWriter, nullptr);
  EXPECT_EQ(p.fileLogger->level(), 0);
  EXPECT_FALSE(p.fileLogger->isOpen());
  // At level 0 the message must not even create the file, which is why the check looks for the
  // path and not for its content.
  p.logWriter->interror("dropped");
  EXPECT_FALSE(std::filesystem::exists(p.fileLogger->filePath()));
}
