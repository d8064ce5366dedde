#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/logic/PartedList.h"
#include "tools/logic/ToolJson.h"

// The device log page: Android log entries fetched by level and count.
namespace devicelog {

struct LogRecord {
  int32_t level = 0;  // one bit of the level mask
  std::string date;
  std::string time;
  std::string message;
};

constexpr size_t kMaxEntries = 200000;

// The level bits in check-box order: Verbose 1, Debug 2, Info 4, Warning 8,
// Error 16, Fatal 32.
constexpr int kLevelCount = 6;
const char *levelName(int index);
uint32_t levelBit(int index);
// Index 0..5 of a level value with exactly one known bit, else -1 (no icon).
int levelIndexOf(int32_t level);

// The mask of the checked boxes (checked[i] for level i).
uint32_t levelMask(const bool (&checked)[kLevelCount]);
// The drop-down's entries and the line count of a choice (no choice: 1).
const std::vector<std::string> &lineCountChoices();
uint32_t lineCountOf(int choice);

void readEntries(const tooljson::Tree &tree, PartedList<LogRecord> &list);
// The same entries read straight from the report's text, each handed to
// add as soon as it is read (a long log need not be read whole first).
// False, with the reason in error, when the text is not acceptable JSON;
// the entries before the fault have then been handed over.
bool readEntries(const std::string &text, const std::function<void(LogRecord &&)> &add, std::string &error);

// "date time\r\nmessage": the row's text as copied.
std::string rowText(const LogRecord &r);
// Every row's text followed by CR LF.
std::string copyText(const std::vector<LogRecord> &records);

}  // namespace devicelog
