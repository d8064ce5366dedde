#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/logic/PartedList.h"
#include "tools/logic/ToolJson.h"

// The application page: installed applications with their details.
namespace appinfo {

struct ApplicationRecord {
  std::string displayName;  // line feeds replaced by spaces
  std::string version;
  int32_t running = 0;
  bool removable = false;
  std::string className;
  std::string dataDir;
  std::string name;  // as sent
  std::string packageName;
  std::string permission;
  std::string sourceDir;
  int32_t targetSdk = 0;
  int32_t uid = 0;
  std::string iconBase64;  // empty: no picture
};

constexpr size_t kMaxApplications = 10000;
// Longest icon text kept (Base64); a longer one gives no picture.
constexpr size_t kMaxIconBase64 = 512 * 1024;

enum Mode : uint32_t { kUserApplications = 1, kSystemApplications = 2 };

void readApplications(const tooljson::Tree &tree, PartedList<ApplicationRecord> &list);

// "  Application Info (User)" or "  Application Info (System)".
std::string titleOf(uint32_t mode);

// The seven detail rows: label and value.
std::vector<std::pair<std::string, std::string>> detailRows(const ApplicationRecord &r);

std::string statusText(const ApplicationRecord &r);  // "ON" or "OFF"

int findByPackage(const std::vector<ApplicationRecord> &records, const std::string &packageName);

// The clipboard text: name, version, status and an empty delete cell.
std::string copyText(const std::vector<ApplicationRecord> &records);

}  // namespace appinfo
