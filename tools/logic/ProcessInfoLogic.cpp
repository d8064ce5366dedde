/*
 * Converts the device's process list and usage figures into records, and supplies lookup,
 * clipboard text and summary labels for the page. Records go into a PartedList whose parts the
 * caller begins and completes, whereas the percentages are read from a single object and returned
 * by value.
 */
#include "tools/logic/ProcessInfoLogic.h"

#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"
#include "tools/logic/ListText.h"

namespace processinfo {

void readProcesses(const tooljson::Tree &tree, PartedList<ProcessRecord> &list) {
  for (const tooljson::Tree &o : tooljson::items(tree)) {
    ProcessRecord r;
    r.pid = tooljson::integer(o, "pid", 0);
    // The label is flattened here because copyText() writes it as a cell, where a line feed would
    // split the row.
    r.label = listtext::oneLine(tooljson::text(o, "label"));
    r.mem = tooljson::text(o, "mem");
    r.cpu = tooljson::text(o, "cpu");
    r.name = tooljson::text(o, "name");
    list.add(std::move(r));
  }
}

Percentages readPercentages(const tooljson::Tree &tree) {
  Percentages p;
  // A percentage missing from the message falls back to 0.
  p.cpu = tooljson::integer(tree, "CPUPercentage", 0);
  p.memory = tooljson::integer(tree, "MemoryPercentage", 0);
  p.disk = tooljson::integer(tree, "DiskPercentage", 0);
  return p;
}

// With several processes of the same name, the lowest index wins.
int findByName(const std::vector<ProcessRecord> &records, const std::string &name) {
  for (size_t i = 0; i < records.size(); ++i)
    if (listtext::sameNoCase(records[i].name, name)) return static_cast<int>(i);
  return -1;
}

std::string copyText(const std::vector<ProcessRecord> &records) {
  std::string out;
  for (const auto &r : records) listtext::appendRow(out, {r.label, r.cpu, r.mem});
  return out;
}

const std::vector<std::string> &summaryLabels() {
  static const auto build = [](UiLanguage language) {
    return std::vector<std::string>{loadString(pagetext::kProcessCpu, language),
                                    loadString(pagetext::kProcessMemory, language),
                                    loadString(pagetext::kProcessStorage, language)};
  };
  // The array order must match the UiLanguage values used as its index. Each list is built once,
  // so the returned reference stays valid after a language change.
  static const std::vector<std::string> byLanguage[] = {build(UiLanguage::English), build(UiLanguage::Japanese),
                                                        build(UiLanguage::Korean)};
  return byLanguage[static_cast<int>(uiLanguage())];
}

}  // namespace processinfo
