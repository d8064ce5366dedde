// Feeds arbitrary session records (one JSON object a line, as a killed
// viewer may leave them, or as anyone with the folder may edit them) to the
// report's summary and page: wrong types, missing fields and huge series
// must give a page, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/report/SessionReportRenderer.h"

static volatile size_t g_sink = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<nlohmann::json> events;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    nlohmann::json event = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
    if (event.is_object() && event.contains("event")) events.push_back(std::move(event));
    start = end + 1;
  }
  const nlohmann::json report = SessionReportRenderer::summarise(events, "fuzz.jsonl");
  g_sink = g_sink + SessionReportRenderer::html(report).size() +
           report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
  return 0;
}
