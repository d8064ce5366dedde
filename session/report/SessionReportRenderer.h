#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "resources/strings/StringTable.h"

// Turns a session's event record into the report a team files: a JSON
// document (fields in session-report-fields.md, beside this file) and a
// self-contained HTML page made from it. Every text that came from outside
// (chat, file names, device facts, message boxes) is escaped; the page
// holds no script and loads nothing (inline style, a policy that forbids
// the rest). Both files are written beside the record, readable by their
// owner only.
class SessionReportRenderer {
public:
  static constexpr int kSchemaVersion = 1;

  // The record's lines as events; a line that does not parse is skipped
  // (a killed writer may leave half a line at the end).
  static std::vector<nlohmann::json> readRecord(const std::string &recordPath);
  // The report document of the events. A record without its "session_ended"
  // event ended abnormally.
  static nlohmann::json summarise(const std::vector<nlohmann::json> &events, const std::string &recordName);
  // The page of a report document, in the document's "language" (the
  // current one when it has none).
  static std::string html(const nlohmann::json &report);
  // The menu text of a program command ("" for a number it does not know).
  static std::string commandName(uint32_t command, UiLanguage language);

  struct Written {
    bool ok = false;
    std::string htmlPath;
    std::string jsonPath;
  };
  // Reads the record and writes <record without .jsonl>.html and .json.
  static Written render(const std::string &recordPath);
  // The paths render() writes for a record.
  static std::string htmlPathOf(const std::string &recordPath);
  static std::string jsonPathOf(const std::string &recordPath);
};
