// Fuzz target: whole rectangles of a frame-buffer update, every encoding and
// pseudo-encoding, with cursor shapes going to the painter.
#include "decoding/FbUpdateNotifier.h"
#include "fuzz/decode_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The notifier and its painter keep the frame buffer they were made for;
  // a local one per input keeps the inputs independent.
  if (size < 1) return 0;
  fuzzdec::Env env(data[0] % ColorDepthPreset::Count);
  FbUpdateNotifier notifier(&env.shared, &env.fbLock, &env.log);
  MemoryInputStream mem(data + 1, size - 1);
  DataInputStream in(&mem);
  RectangleProcessor processor(&env.log, &env.store, &env.decoding, &env.shared, &env.fbLock, &notifier, &env);
  try {
    for (int i = 0; i < fuzzdec::kMaxRectangles && mem.remaining() > 0; i++)
      if (!processor.processRectangle(&in)) break;
  } catch (const Exception &) {
  }
  // Draw and take out the cursor as a delivery pass would.
  AutoLock l(env.fbLock);
  notifier.getCursorPainter()->paint();
  notifier.getCursorPainter()->erase();
  return 0;
}
