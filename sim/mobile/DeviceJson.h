#pragma once

#include <nlohmann/json.hpp>

#include <string>

// The device's reports as the support app writes them: keys in the order
// they were set, numbers and booleans bare, texts escaped, UTF-8 passed
// through.
using DeviceJson = nlohmann::ordered_json;

// Compact text; a text that is not valid UTF-8 gets U+FFFD instead of
// failing the whole report.
inline std::string deviceJsonText(const DeviceJson &json) {
  return json.dump(-1, ' ', false, DeviceJson::error_handler_t::replace);
}
