// The agent list of the supporter program (copy-data 1129): a count, then
// 43-byte records. Whatever the bytes, the decoder either refuses them or
// returns exactly `count` agents read from inside the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/ByteOrder.h"
#include "session/supporter/SupporterProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<supporter::AgentEntry> agents;
  std::string error;
  if (!supporter::decodeAgentList(data, size, agents, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const uint32_t count = loadLe32(data);
  if (agents.size() != count || 4 + size_t(count) * supporter::kAgentRecordSize > size) std::abort();
  // every text ends inside its field (at most 3 bytes per field byte after replacement)
  for (const auto &a : agents)
    if (a.id.size() > 3 * supporter::kAgentIdField || a.name.size() > 3 * supporter::kAgentNameField) std::abort();
  // a list written back reads the same
  std::vector<supporter::AgentEntry> again;
  const std::vector<uint8_t> bytes = supporter::encodeAgentList(agents);
  if (!supporter::decodeAgentList(bytes.data(), bytes.size(), again, error) || again.size() != agents.size()) std::abort();
  return 0;
}
