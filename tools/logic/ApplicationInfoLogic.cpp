/*
 * Converts the device's application list into records and produces the texts the page shows and
 * copies. readApplications() only appends to the PartedList, so starting and completing a part is
 * left to its caller. The other functions work on finished records and keep no state.
 */
#include "tools/logic/ApplicationInfoLogic.h"

#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"
#include "tools/logic/ListText.h"

namespace appinfo {

void readApplications(const tooljson::Tree &tree, PartedList<ApplicationRecord> &list) {
  for (const tooljson::Tree &o : tooljson::items(tree)) {
    ApplicationRecord r;
    r.name = tooljson::text(o, "ApplicationName");
    // Derived from r.name, so the name must be read first; the detail rows still show the name as
    // sent.
    r.displayName = listtext::oneLine(r.name);
    r.version = tooljson::text(o, "Version");
    r.running = tooljson::integer(o, "Status", 0);
    r.removable = tooljson::boolean(o, "IsRemoveOk", false);
    r.className = tooljson::text(o, "ClassName");
    r.dataDir = tooljson::text(o, "DataDir");
    r.packageName = tooljson::text(o, "PackageName");
    r.permission = tooljson::text(o, "Permission");
    r.sourceDir = tooljson::text(o, "SourceDir");
    r.targetSdk = tooljson::integer(o, "SDKVersion", 0);
    r.uid = tooljson::integer(o, "UID", 0);
    // A missing or oversized icon leaves iconBase64 empty, but the rest of the record is still
    // kept.
    if (const std::string *icon = tooljson::scalar(o, "Icon"))
      if (icon->size() <= kMaxIconBase64) r.iconBase64 = *icon;
    list.add(std::move(r));
  }
}

std::string titleOf(uint32_t mode) {
  // A mode other than kSystemApplications gets the user title.
  return loadString(mode == kSystemApplications ? pagetext::kAppTitleSystem : pagetext::kAppTitleUser);
}

std::vector<std::pair<std::string, std::string>> detailRows(const ApplicationRecord &r) {
  using namespace pagetext;
  return {{loadString(kAppDetailId), r.className},
          {loadString(kAppDetailDataDirectory), r.dataDir},
          {loadString(kAppDetailName), r.name},
          {loadString(kAppDetailPackage), r.packageName},
          {loadString(kAppDetailSource), r.sourceDir},
          {loadString(kAppDetailTargetSdk), std::to_string(r.targetSdk)},
          {loadString(kAppDetailUid), std::to_string(r.uid)}};
}

std::string statusText(const ApplicationRecord &r) {
  return loadString(r.running != 0 ? pagetext::kAppOn : pagetext::kAppOff);
}

// Returns the first match as an index into this very vector, so it must be looked up again once
// the records change.
int findByPackage(const std::vector<ApplicationRecord> &records, const std::string &packageName) {
  for (size_t i = 0; i < records.size(); ++i)
    if (listtext::sameNoCase(records[i].packageName, packageName)) return static_cast<int>(i);
  return -1;
}

std::string copyText(const std::vector<ApplicationRecord> &records) {
  std::string out;
  // The empty fourth cell still gets its tab: "Maps", "1.2" and ON become Maps, tab, 1.2, tab, ON,
  // tab, CR LF.
  for (const auto &r : records) listtext::appendRow(out, {r.displayName, r.version, statusText(r), ""});
  return out;
}

}  // namespace appinfo
