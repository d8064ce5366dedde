/*
 * Converts between check-box positions, level bits and level names, and turns log reports into
 * records and records into clipboard text. The two readEntries overloads fill the same record
 * fields, one from a parsed tree into a list, the other from raw text through a callback.
 * Positions outside the six levels give an empty name or a zero bit.
 */
#include "tools/logic/DeviceLogLogic.h"

#include "tools/logic/JsonItems.h"

#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"

namespace devicelog {

namespace {
// The six level names are contiguous texts, Verbose first.
static_assert(pagetext::kLogFatal - pagetext::kLogVerbose == kLevelCount - 1);
}

const char *levelName(int index) {
  return index >= 0 && index < kLevelCount ? loadString(pagetext::kLogVerbose + index).c_str() : "";
}

uint32_t levelBit(int index) { return index >= 0 && index < kLevelCount ? 1u << index : 0; }

// Only a single known bit matches: 4 gives 2, while 0 and 5 give -1.
int levelIndexOf(int32_t level) {
  for (int i = 0; i < kLevelCount; ++i)
    if (static_cast<uint32_t>(level) == levelBit(i)) return i;
  return -1;
}

// The bits are distinct, so adding equals a bitwise or: Verbose and Warning give 1 + 8 = 9.
uint32_t levelMask(const bool (&checked)[kLevelCount]) {
  uint32_t mask = 0;
  for (int i = 0; i < kLevelCount; ++i)
    if (checked[i]) mask += levelBit(i);
  return mask;
}

const std::vector<std::string> &lineCountChoices() {
  static const auto build = [](UiLanguage language) {
    return std::vector<std::string>{loadString(pagetext::kLogRecent200, language),
                                    loadString(pagetext::kLogRecent500, language)};
  };
  // Built once for all three languages, so a returned reference outlives a language change. The
  // order must match the numeric values of UiLanguage.
  static const std::vector<std::string> byLanguage[] = {build(UiLanguage::English), build(UiLanguage::Japanese),
                                                        build(UiLanguage::Korean)};
  return byLanguage[static_cast<int>(uiLanguage())];
}

uint32_t lineCountOf(int choice) {
  switch (choice) {
    case 0: return 200;
    case 1: return 500;
    default: return 1;
  }
}

void readEntries(const tooljson::Tree &tree, PartedList<LogRecord> &list) {
  for (const tooljson::Tree &o : tooljson::items(tree)) {
    LogRecord r;
    r.level = tooljson::integer(o, "LogType", 0);
    r.date = tooljson::text(o, "Date");
    r.time = tooljson::text(o, "Time");
    r.message = tooljson::text(o, "Message");
    list.add(std::move(r));
  }
}

bool readEntries(const std::string &text, const std::function<void(LogRecord &&)> &add, std::string &error) {
  // The order here fixes the indices used on f below.
  static constexpr std::array<const char *, 4> kKeys = {"LogType", "Date", "Time", "Message"};
  return tooljson::readItems(
      text, kKeys,
      [&](tooljson::ItemFields<4> &f) {
        LogRecord r;
        // An unreadable level becomes 0, for which levelIndexOf gives -1.
        if (const std::string *level = f.get(0)) r.level = jsonread::toInt(*level).value_or(0);
        // Moving the text out is fine because the reader clears each slot before the next item.
        if (f.present[1]) r.date = std::move(f.text[1]);
        if (f.present[2]) r.time = std::move(f.text[2]);
        if (f.present[3]) r.message = std::move(f.text[3]);
        add(std::move(r));
      },
      error);
}

std::string rowText(const LogRecord &r) { return r.date + " " + r.time + "\r\n" + r.message; }

std::string copyText(const std::vector<LogRecord> &records) {
  std::string out;
  for (const auto &r : records) {
    out += rowText(r);
    out += "\r\n";
  }
  return out;
}

}  // namespace devicelog
