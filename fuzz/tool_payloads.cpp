// libFuzzer target: the tool pages' readers of the device's JSON reports.
// The first byte picks the report (system, process, memory, application,
// log, or a quick-settings type); the rest is the report's text.
// The log case also checks that the log page's item reader agrees with the
// tree reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/log/AppLog.h"
#include "tools/logic/ApplicationInfoLogic.h"
#include "tools/logic/DeviceLogLogic.h"
#include "tools/logic/ProcessInfoLogic.h"
#include "tools/logic/QuickSettingsLogic.h"
#include "tools/logic/SystemInfoLogic.h"
#include "tools/logic/ToolJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    setAppLogEnabled(false);
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  const uint8_t which = data[0];
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  tooljson::Tree tree;
  std::string error;
  const bool parsed = tooljson::parse(text, tree, error);
  if (which % 6 == 3) {
    // The log's item reader must read what the tree reader reads, and refuse
    // what it refuses.
    std::vector<devicelog::LogRecord> streamed;
    std::string streamError;
    const bool read = devicelog::readEntries(
        text, [&](devicelog::LogRecord &&r) { if (streamed.size() < 64) streamed.push_back(std::move(r)); }, streamError);
    if (read != parsed) __builtin_trap();
    if (read) {
      PartedList<devicelog::LogRecord> list(64);
      devicelog::readEntries(tree, list);
      if (list.pending().size() != streamed.size()) __builtin_trap();
      for (size_t i = 0; i < streamed.size(); ++i)
        if (streamed[i].level != list.pending()[i].level ||
            devicelog::rowText(streamed[i]) != devicelog::rowText(list.pending()[i]))
          __builtin_trap();
    }
  }
  if (!parsed) return 0;
  switch (which % 6) {
    case 0: {
      systeminfo::Report r = systeminfo::read(tree);
      (void)systeminfo::labelsOf(r);
      break;
    }
    case 1: {
      PartedList<processinfo::ProcessRecord> list(64);
      processinfo::readProcesses(tree, list);
      (void)processinfo::copyText(list.pending());
      (void)processinfo::readPercentages(tree);
      break;
    }
    case 2: {
      PartedList<appinfo::ApplicationRecord> list(64);
      appinfo::readApplications(tree, list);
      (void)appinfo::copyText(list.pending());
      for (const auto &a : list.pending()) (void)appinfo::detailRows(a);
      break;
    }
    case 3: {
      PartedList<devicelog::LogRecord> list(64);
      devicelog::readEntries(tree, list);
      (void)devicelog::copyText(list.pending());
      break;
    }
    default: {
      // Every report type into one store, then every category's rows and
      // every click on them.
      quicksettings::Store store;
      store.apply(quicksettings::read(1 + (which / 6) % 12, tree));
      for (int c = 0; c < quicksettings::kCategoryCount; ++c) {
        store.setCurrentCategory(c);
        for (const auto &row : store.rows()) {
          (void)store.clickCheckBox(row);
          (void)store.clickOption(row);
          (void)store.clickFold(row);
        }
      }
      break;
    }
  }
  return 0;
}
