#pragma once

#include <string>
#include <vector>

#include "tools/logic/ToolJson.h"

// The rows of the system page: 17 fixed rows in a fixed order, then the
// optional manufacturer, app version and app signature rows when the device
// reports them.
namespace systeminfo {

// The 17 fixed labels, "Telephone" to "Battery".
const std::vector<std::string> &fixedLabels();
// JSON keys of the fixed rows, in row order.
const std::vector<const char *> &requiredKeys();

struct Report {
  std::vector<std::string> values;          // 17 required values, then the optional ones
  std::vector<std::string> optionalLabels;  // labels of the optional rows present
  std::string missingKey;                   // the first required key missing (values empty)
};

// A missing required key gives no rows at all.
Report read(const tooljson::Tree &tree);

// Shown labels: the fixed labels followed by the report's optional labels.
std::vector<std::string> labelsOf(const Report &report);

}  // namespace systeminfo
