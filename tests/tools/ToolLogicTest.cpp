// Payloads of the system, process, application and log pages to the rows
// the pages show, the requests they build and the texts they copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/logic/ApplicationInfoLogic.h"
#include "tools/logic/DeviceLogLogic.h"
#include "tools/logic/ListText.h"
#include "tools/logic/ProcessInfoLogic.h"
#include "tools/logic/SystemInfoLogic.h"
#include "tools/logic/ToolJson.h"

namespace {

// A parse failure is reported with the text and the parser's message, but the test goes on with
// whatever tree there is: the ASSERT macros return without a value and so cannot stand in a
// function that returns a Tree.
tooljson::Tree tree(const std::string &json) {
  tooljson::Tree t;
  std::string error;
  EXPECT_TRUE(tooljson::parse(json, t, error)) << json << ": " << error;
  return t;
}

// The 17 members that give a complete report, without braces and without a comma at the end. The
// row counts in the system information test start from this 17, so a member added here changes
// them all.
const char kRequired[] =
    R"("PhoneNumber":"+82 10","NetworkOperator":"Op","ModelNumber":"M1","SerialNumber":"S1","NetworkType":"LTE",)"
    R"("IP":"10.0.0.2","Roaming":"false","AndVer":"13","OsVer":"TP1A","Processor":"8 cores","MemUsage":"4/8",)"
    R"("InStorage":"48/116","ExStorage":"1/2","Resolution":"1080 x 2340","Lang":"ko_KR","IMEI":"3567",)"
    R"("BattLevel":85)";

// text nested levels deep: open repeated, a 1, close repeated.
std::string nested(const std::string &open, const std::string &close, int levels) {
  // With "[" and "]" and two levels this gives [[1]]; with {"a": and } it gives {"a":{"a":1}}. The
  // 1 in the middle is not a level, so levels is exactly the depth the parser meets.
  std::string s;
  for (int i = 0; i < levels; ++i) s += open;
  s += "1";
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

// extra has to be empty or begin with a comma, because kRequired ends right after its last value.
std::string systemJson(const std::string &extra) { return std::string("{") + kRequired + extra + "}"; }

}  // namespace

TEST(ToolJson, RefusesWhatItCannotReadSafely) {
  struct Case {
    const char *name;
    std::string text;
  };
  // The bound is tried at its edge, in arrays and in objects. Under the repeated name the array is
  // only kMaxDepth deep, but the object around it adds one level, so a value whose name has
  // already been seen still counts towards the depth.
  const std::vector<Case> cases = {
      {"not json", "{\"a\": "},
      {"garbage", "\xff\xfe\x00garbage"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
      {"one level past the bound", std::string(tooljson::kMaxDepth + 1, '[') + std::string(tooljson::kMaxDepth + 1, ']')},
      {"past the bound in objects", nested("{\"a\":", "}", tooljson::kMaxDepth + 1)},
      {"past the bound, never closed", std::string(tooljson::kMaxDepth + 1, '[')},
      {"past the bound under a repeated name", "{\"a\": 1, \"a\": " + nested("[", "]", tooljson::kMaxDepth) + "}"},
      {"too long", std::string(tooljson::kMaxJsonBytes + 1, ' ')},
  };
  // A refusal has to come with a message as well; the callers' logs would otherwise have nothing
  // to say about it.
  for (const auto &c : cases) {
    tooljson::Tree t;
    std::string error;
    EXPECT_FALSE(tooljson::parse(c.text, t, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // Nesting is refused while parsing, not after: past the bound nothing more
  // of the text is read, so a syntax error further on is not what is said.
  {
    // The text breaks two rules, depth first and syntax after it. Which message comes back shows
    // where the parser stopped.
    tooljson::Tree t;
    std::string error;
    EXPECT_FALSE(tooljson::parse(std::string(tooljson::kMaxDepth + 1, '[') + "garbage", t, error));
    EXPECT_NE(error.find("nested deeper"), std::string::npos) << error;
  }
  // brackets inside strings are not nesting, and the bound itself is allowed
  tooljson::Tree t;
  // A thousand brackets inside one string, in an object only one level deep.
  std::string error;
  EXPECT_TRUE(tooljson::parse("{\"m\": \"" + std::string(1000, '[') + "\"}", t, error)) << error;
  EXPECT_TRUE(tooljson::parse(nested("[", "]", tooljson::kMaxDepth), t, error)) << error;
  EXPECT_TRUE(tooljson::parse(nested("{\"a\":", "}", tooljson::kMaxDepth), t, error)) << error;
}

TEST(ToolJson, ScalarsAsTextWithDefaults) {
  tooljson::Tree t = tree(R"({"n": 85, "s": "x", "neg": -3, "big": 99999999999, "frac": "1.5", "obj": {"a": 1},
                              "t": true, "one": 1, "no": "nope"})");
  EXPECT_EQ(tooljson::text(t, "n"), "85");
  EXPECT_EQ(tooljson::text(t, "obj", "dflt"), "dflt");  // wrong shape counts as missing
  EXPECT_EQ(tooljson::text(t, "missing", "dflt"), "dflt");
  EXPECT_EQ(tooljson::integer(t, "n", 0), 85);
  EXPECT_EQ(tooljson::integer(t, "neg", 0), -3);
  // 99999999999 does not fit a 32-bit int, so the default comes back and not a truncated number.
  // The text "1.5" is refused as a whole too, not read as 1.
  EXPECT_EQ(tooljson::integer(t, "big", 7), 7);
  EXPECT_EQ(tooljson::integer(t, "frac", 7), 7);
  EXPECT_EQ(tooljson::integer(t, "s", 7), 7);
  EXPECT_TRUE(tooljson::boolean(t, "t", false));
  EXPECT_TRUE(tooljson::boolean(t, "one", false));
  // The default is false here, so this shows that a string which is merely not empty does not
  // count as true.
  EXPECT_FALSE(tooljson::boolean(t, "no", false));

  // Scalars keep the text they were written with; the first of a repeated
  // name counts; an empty object or array reads as empty text.
  tooljson::Tree u = tree(R"({"f": 1.50, "e": 1E3, "n": null, "f2": false, "d": "first", "d": "second",
                              "eo": {}, "ea": [], "u": "\u00e9"})");
  // Reading 1.50 as a number and printing it again would lose the zero, and 1E3 would turn into
  // 1000.
  EXPECT_EQ(tooljson::text(u, "f"), "1.50");
  EXPECT_EQ(tooljson::text(u, "e"), "1E3");
  EXPECT_EQ(tooljson::text(u, "n"), "null");
  EXPECT_EQ(tooljson::text(u, "f2"), "false");
  // The default is true, so the false can only come from the value itself.
  EXPECT_FALSE(tooljson::boolean(u, "f2", true));
  EXPECT_EQ(tooljson::text(u, "d"), "first");
  EXPECT_EQ(tooljson::text(u, "eo", "dflt"), "");
  EXPECT_EQ(tooljson::text(u, "ea", "dflt"), "");
  // The escape for U+00E9 comes out as its two UTF-8 bytes.
  EXPECT_EQ(tooljson::text(u, "u"), "\xc3\xa9");
}

TEST(SystemInfo, PayloadsToRows) {
  struct Case {
    const char *name;
    std::string json;
    size_t rows;
    std::string lastLabel;
    std::string lastValue;
  };
  // Each optional member that yields a row adds one to the 17. An empty Manufacturer yields none,
  // so the first optional case has 18 and not 19, while an empty signature object still gives a
  // row with both hashes blank. A payload without its required members gives no rows at all.
  const std::vector<Case> cases = {
      {"required only", systemJson(""), 17, "Battery", "85"},
      {"empty manufacturer, app version", systemJson(R"(,"Manufacturer":"","AppVersionInfo":"5.2.1")"), 18, "App Version",
       "5.2.1"},
      {"empty signature object", systemJson(R"(,"AppSignatureInfo":{})"), 18, "App Signature", "OS : , Add-On : "},
      {"all optional", systemJson(R"(,"Manufacturer":"Varel","AppVersionInfo":"5","AppSignatureInfo":{"osSha1Hash":"A","addonSha1Hash":"B"})"),
       20, "App Signature", "OS : A, Add-On : B"},
      {"missing IMEI", R"({"PhoneNumber":"1","BattLevel":85})", 0, "", ""},
      {"unknown keys ignored", systemJson(R"(,"Foo":"bar","Manufacturer":7)"), 18, "Manufacturer", "7"},
  };
  for (const auto &c : cases) {
    systeminfo::Report r = systeminfo::read(tree(c.json));
    // Fatal on purpose: the checks below index with c.rows - 1, which needs that many values, and
    // the case of zero rows has to leave the loop before that subtraction wraps around.
    ASSERT_EQ(r.values.size(), c.rows) << c.name;
    if (c.rows == 0) {
      EXPECT_FALSE(r.missingKey.empty()) << c.name;
      continue;
    }
    std::vector<std::string> labels = systeminfo::labelsOf(r);
    EXPECT_EQ(labels[c.rows - 1], c.lastLabel) << c.name;
    EXPECT_EQ(r.values[c.rows - 1], c.lastValue) << c.name;
    // The required rows keep their places whatever optional rows follow them.
    EXPECT_EQ(labels[15], "IMEI(Device ID)");
    EXPECT_EQ(labels[16], "Battery");
  }
}

TEST(ProcessInfo, PartsDefaultsAndRemoval) {
  // Three parts make one list of four records: one, then two, then one from a part whose outer
  // value is an object and not an array. Its members' values are read as records and the name "a"
  // is ignored.
  PartedList<processinfo::ProcessRecord> list(processinfo::kMaxProcesses);
  const char *parts[] = {
      R"([{"pid":12,"label":"System\nUI","mem":"184 MB","cpu":"3%","name":"com.android.systemui"}])",
      R"([{"label":"No pid"},{"pid":"abc","name":"x"}])",
      R"({"a":{"pid":7,"name":"Com.Example.App","cpu":1,"mem":2}})",
  };
  // beginPart comes before each part, but it keeps the records of earlier parts as long as the
  // list is not complete. Only completePart after the last one makes it so.
  for (size_t i = 0; i < 3; ++i) {
    list.beginPart();
    processinfo::readProcesses(tree(parts[i]), list);
    if (i == 2) list.completePart();
    EXPECT_EQ(list.complete(), i == 2);
  }
  const auto &p = list.pending();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].label, "System UI");
  EXPECT_EQ(p[1].pid, 0);
  EXPECT_EQ(p[1].cpu, "");
  // A pid that is not a number ends as 0, just like one that is absent, and the record stays in
  // the list.
  EXPECT_EQ(p[2].pid, 0);
  EXPECT_EQ(p[3].pid, 7);
  EXPECT_EQ(p[3].cpu, "1");
  EXPECT_EQ(processinfo::findByName(p, "com.example.app"), 3);
  EXPECT_EQ(processinfo::findByName(p, "nothing"), -1);
  // The columns are label, cpu and mem. The last record has no label, so its line begins with the
  // tab, and the columns stay aligned when pasted.
  EXPECT_EQ(processinfo::copyText({p[0], p[3]}), "System UI\t3%\t184 MB\r\n\t1\t2\r\n");

  // the next part after a complete list starts a new one
  list.beginPart();
  EXPECT_TRUE(list.pending().empty());
}

// With a cap of 3, the first three of five records stay and the other two are only counted.
TEST(ProcessInfo, ListsAreCapped) {
  PartedList<processinfo::ProcessRecord> list(3);
  list.beginPart();
  processinfo::readProcesses(tree(R"([{"pid":1},{"pid":2},{"pid":3},{"pid":4},{"pid":5}])"), list);
  EXPECT_EQ(list.pending().size(), 3u);
  EXPECT_EQ(list.dropped(), 2u);
}

TEST(ProcessInfo, MemoryPercentages) {
  struct Case {
    const char *json;
    int cpu, memory, disk;
  };
  const Case cases[] = {
      {R"({"CPUPercentage":37})", 37, 0, 0},
      {R"({"CPUPercentage":"12","MemoryPercentage":61,"DiskPercentage":42})", 12, 61, 42},
      {R"({"CPUPercentage":"lots","MemoryPercentage":[1]})", 0, 0, 0},
  };
  // A quoted "12" counts as a number; a word, an array or an absent member gives 0 without
  // spoiling the other two values.
  for (const auto &c : cases) {
    processinfo::Percentages p = processinfo::readPercentages(tree(c.json));
    EXPECT_EQ(p.cpu, c.cpu) << c.json;
    EXPECT_EQ(p.memory, c.memory) << c.json;
    EXPECT_EQ(p.disk, c.disk) << c.json;
  }
}

TEST(ApplicationInfo, RecordsDetailsAndCopy) {
  PartedList<appinfo::ApplicationRecord> list(appinfo::kMaxApplications);
  list.beginPart();
  appinfo::readApplications(tree(R"([
      {"ApplicationName":"Only\nName","PackageName":"com.only"},
      {"ApplicationName":"Chrome","Version":"119","Status":1,"IsRemoveOk":true,"ClassName":"c.Main",
       "DataDir":"/data/c","PackageName":"com.android.chrome","SourceDir":"/s","SDKVersion":"33","UID":10112,
       "Icon":"iVBORw0KGgo="}])"),
                            list);
  list.completePart();
  const auto &a = list.pending();
  ASSERT_EQ(a.size(), 2u);
  // The line break becomes a space only in the name for display; name keeps the text as the phone
  // sent it.
  EXPECT_EQ(a[0].displayName, "Only Name");
  EXPECT_EQ(a[0].name, "Only\nName");
  EXPECT_EQ(appinfo::statusText(a[0]), "OFF");
  EXPECT_EQ(a[0].version, "");
  EXPECT_FALSE(a[0].removable);
  EXPECT_EQ(appinfo::statusText(a[1]), "ON");
  EXPECT_TRUE(a[1].removable);
  EXPECT_EQ(a[1].iconBase64, "iVBORw0KGgo=");

  auto details = appinfo::detailRows(a[1]);
  ASSERT_EQ(details.size(), 7u);
  // The App ID row shows ClassName, not PackageName.
  EXPECT_EQ(details[0], (std::pair<std::string, std::string>{"App ID", "c.Main"}));
  EXPECT_EQ(details[2].second, "Chrome");
  EXPECT_EQ(details[5], (std::pair<std::string, std::string>{"Target SDK version", "33"}));
  EXPECT_EQ(details[6], (std::pair<std::string, std::string>{"UID", "10112"}));

  EXPECT_EQ(appinfo::findByPackage(a, "COM.ANDROID.CHROME"), 1);
  // Four cells to a line, of which the last is empty for both records, hence the tab before the
  // line end.
  EXPECT_EQ(appinfo::copyText(a), "Only Name\t\tOFF\t\r\nChrome\t119\tON\t\r\n");
  EXPECT_EQ(appinfo::titleOf(appinfo::kSystemApplications), "  Application Info (System)");
  EXPECT_EQ(appinfo::titleOf(appinfo::kUserApplications), "  Application Info (User)");
}

TEST(DeviceLog, RequestsFromTheControls) {
  struct Case {
    const char *name;
    bool checked[devicelog::kLevelCount];
    int choice;
    uint32_t mask, lines;
  };
  // Each checked box i adds 1 << i: boxes 3 and 4 give 8 + 16 = 24, and all six give 63. With no
  // line choice made, one line is asked for, not none.
  const Case cases[] = {
      {"warning and error, 500", {false, false, false, true, true, false}, 1, 24, 500},
      {"nothing checked", {false, false, false, false, false, false}, 0, 0, 200},
      {"everything, no choice", {true, true, true, true, true, true}, -1, 63, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(devicelog::levelMask(c.checked), c.mask) << c.name;
    EXPECT_EQ(devicelog::lineCountOf(c.choice), c.lines) << c.name;
  }
}

TEST(DeviceLog, EntriesRowsAndCopy) {
  PartedList<devicelog::LogRecord> list(devicelog::kMaxEntries);
  list.beginPart();
  devicelog::readEntries(tree(R"([{"LogType":8,"Date":"2026-12-13","Time":"09:00:01","Message":"low"}])"), list);
  list.beginPart();
  devicelog::readEntries(tree(R"([{"LogType":64,"Message":"odd"},{"LogType":"x"}])"), list);
  list.completePart();
  const auto &e = list.pending();
  ASSERT_EQ(e.size(), 3u);
  // 8 is 1 << 3, so index 3. 64 would be index 6, one past the six levels, which are 0 to 5.
  EXPECT_EQ(devicelog::levelIndexOf(e[0].level), 3);
  EXPECT_EQ(devicelog::levelIndexOf(e[1].level), -1);  // 64: no icon
  EXPECT_EQ(devicelog::levelIndexOf(e[2].level), -1);
  EXPECT_EQ(devicelog::rowText(e[0]), "2026-12-13 09:00:01\r\nlow");
  // An entry takes two lines, date with time and then the message. Without date and time the first
  // line is the single space that joins them.
  EXPECT_EQ(devicelog::copyText({e[0], e[1]}), "2026-12-13 09:00:01\r\nlow\r\n \r\nodd\r\n");
}

TEST(ListText, JoinsCellsAndRows) {
  EXPECT_EQ(listtext::join({{"IP", "10.0.0.2"}, {"Battery", "85"}}), "IP\t10.0.0.2\r\nBattery\t85\r\n");
  EXPECT_EQ(listtext::join({}), "");
  EXPECT_EQ(listtext::oneLine("a\nb\nc"), "a b c");
  EXPECT_TRUE(listtext::sameNoCase("Com.X", "cOM.x"));
  EXPECT_FALSE(listtext::sameNoCase("com.x", "com.xy"));
}
