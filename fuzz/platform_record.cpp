// Feeds arbitrary bytes to the channel record parser: every length must be
// bounded before anything is allocated, and a record it accepts must encode
// back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ChannelRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ChannelMessage message;
  size_t consumed = 0;
  std::string error;
  ChannelParse result = parseChannelRecord(data, size, message, consumed, error);
  if (result != ChannelParse::Ok) return 0;
  if (consumed > size || consumed > kChannelMaxRecord) std::abort();
  std::vector<uint8_t> again = encodeChannelRecord(message);
  if (again.size() != consumed) std::abort();
  for (size_t i = 0; i < consumed; ++i)
    if (again[i] != data[i]) std::abort();
  return 0;
}
