// Feeds arbitrary bytes to the recorder's record decoders, as the recorder
// and the viewer receive them over the local channel. The first byte picks the record;
// records that decode are encoded again and must decode to the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "capture/RecorderRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const int kind = data[0] % 3;
  ++data;
  --size;
  std::string error;
  if (kind == 2) {
    auto r = recorder::decodeStopped(data, size, error);
    if (r) {
      const std::vector<uint8_t> again = recorder::encodeStopped(r->systemError, r->path);
      if (!again.empty()) {
        auto back = recorder::decodeStopped(again.data(), again.size(), error);
        if (!back || back->path != r->path || back->systemError != r->systemError) std::abort();
      }
    }
  } else if (kind == 1) {
    auto r = recorder::decodeStart(data, size, error);
    if (r) {
      const std::vector<uint8_t> again = recorder::encodeStart(r->windowHandle, r->path);
      // A path with replaced (invalid) characters may grow past the field.
      if (!again.empty()) {
        auto back = recorder::decodeStart(again.data(), again.size(), error);
        if (!back || back->path != r->path || back->windowHandle != r->windowHandle) std::abort();
      }
    }
  } else {
    auto r = recorder::decodeControl(data, size, error);
    if (r) {
      const std::vector<uint8_t> again = recorder::encodeControl(r->windowHandle, r->command);
      auto back = recorder::decodeControl(again.data(), again.size(), error);
      if (!back || back->command != r->command) std::abort();
    }
  }
  return 0;
}
