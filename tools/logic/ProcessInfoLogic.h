#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/logic/PartedList.h"
#include "tools/logic/ToolJson.h"

// The process page: running processes with their CPU and memory figures,
// and the device's CPU, memory and storage use.
namespace processinfo {

struct ProcessRecord {
  int32_t pid = 0;
  std::string label;  // line feeds replaced by spaces
  std::string mem;
  std::string cpu;
  std::string name;
};

// Most processes one list keeps.
constexpr size_t kMaxProcesses = 20000;

// Appends one record per element of the top level (array elements, or the
// members of an object, in order).
void readProcesses(const tooljson::Tree &tree, PartedList<ProcessRecord> &list);

struct Percentages {
  int cpu = 0;
  int memory = 0;
  int disk = 0;
};
Percentages readPercentages(const tooljson::Tree &tree);

// Index of the first record whose name equals `name` without regard to
// case, or -1.
int findByName(const std::vector<ProcessRecord> &records, const std::string &name);

// The clipboard text: label, CPU and memory per row.
std::string copyText(const std::vector<ProcessRecord> &records);

// Summary row labels "CPU", "Memory", "Storage".
const std::vector<std::string> &summaryLabels();

// The list state of the page besides its records: has-data and
// request-pending, as the page's lock guards them.
struct RequestState {
  bool hasData = false;
  bool requestPending = false;
};

}  // namespace processinfo
