// Fuzz target: TIGHT rectangles (see decode_common.h for the input layout).
#include "fuzz/decode_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzzdec::runEncoding(data, size, EncodingDefs::TIGHT);
}
