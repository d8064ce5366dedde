/*
 * Turns the device's system report into two lists for the page, values and labels, matched by
 * position alone. read() collects the values in the order of requiredKeys() and appends the
 * optional ones it finds, noting a label for each; labelsOf() later puts the fixed labels in
 * front. The keys here and the contiguous string-table texts must therefore keep the same order.
 */
#include "tools/logic/SystemInfoLogic.h"

#include <cstdio>

#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"

namespace systeminfo {

const std::vector<std::string> &fixedLabels() {
  // One list per language: the labels of the 17 rows are contiguous texts.
  static const auto build = [](UiLanguage language) {
    std::vector<std::string> labels;
    for (int id = pagetext::kSystemTelephone; id <= pagetext::kSystemBattery; ++id)
      labels.push_back(loadString(id, language));
    return labels;
  };
  static const std::vector<std::string> byLanguage[] = {build(UiLanguage::English), build(UiLanguage::Japanese),
                                                        build(UiLanguage::Korean)};
  // The language's number is the index, so the enum must number its languages in the order of this
  // array.
  return byLanguage[static_cast<int>(uiLanguage())];
}

const std::vector<const char *> &requiredKeys() {
  static const std::vector<const char *> keys = {
      "PhoneNumber", "NetworkOperator", "ModelNumber", "SerialNumber", "NetworkType", "IP",
      "Roaming",     "AndVer",          "OsVer",       "Processor",    "MemUsage",    "InStorage",
      "ExStorage",   "Resolution",      "Lang",        "IMEI",         "BattLevel"};
  return keys;
}

Report read(const tooljson::Tree &tree) {
  Report r;
  for (const char *key : requiredKeys()) {
    const std::string *v = tooljson::scalar(tree, key);
    // One missing key drops the values already read. A key with an empty text is present and keeps
    // its row.
    if (!v) {
      r.values.clear();
      r.missingKey = key;
      return r;
    }
    r.values.push_back(*v);
  }
  std::string manufacturer = tooljson::text(tree, "Manufacturer");
  std::string version = tooljson::text(tree, "AppVersionInfo");
  // Label and value are added together: with a version but no manufacturer, the version becomes
  // optionalLabels[0] and values[17].
  if (!manufacturer.empty()) {
    r.optionalLabels.push_back(loadString(pagetext::kSystemManufacturer));
    r.values.push_back(manufacturer);
  }
  if (!version.empty()) {
    r.optionalLabels.push_back(loadString(pagetext::kSystemAppVersion));
    r.values.push_back(version);
  }
  // The child alone decides about the row; a hash it lacks is shown as empty text.
  if (const tooljson::Tree *sig = tooljson::child(tree, "AppSignatureInfo")) {
    r.optionalLabels.push_back(loadString(pagetext::kSystemAppSignature));
    r.values.push_back("OS : " + tooljson::text(*sig, "osSha1Hash") + ", Add-On : " +
                       tooljson::text(*sig, "addonSha1Hash"));
  }
  return r;
}

std::vector<std::string> labelsOf(const Report &report) {
  std::vector<std::string> labels = fixedLabels();
  labels.insert(labels.end(), report.optionalLabels.begin(), report.optionalLabels.end());
  return labels;
}

}  // namespace systeminfo
