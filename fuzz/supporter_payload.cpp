// Feeds arbitrary copy-data payloads to the supporter protocol decoders, as
// the viewer's main window would receive them. The first byte picks the code.
#include <cstddef>
#include <cstdint>

#include "base/log/AppLog.h"
#include "session/supporter/SupporterLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const uint32_t codes[] = {1129, 1131, 1236, 1240, 1242, 8889, 32769, 1130, 1237};
  if (size == 0) return 0;
  uint32_t code = codes[data[0] % (sizeof(codes) / sizeof(codes[0]))];
  ++data;
  --size;

  static const bool quiet = (setAppLogEnabled(false), true);
  (void)quiet;
  static SupporterLink link(nullptr);
  static size_t sink = 0;
  link.onSessionRestored = [](const std::string &t) { sink += t.size(); };
  link.onStartUploadScreenshots = [](const supporter::UploadScreenshotsParams &p) { sink += p.serverUrl.size(); };
  link.onStartUpdateFileHistory = [](const supporter::FileHistoryParams &p) { sink += p.raw.size(); };
  link.onThumbnailRequest = [] { ++sink; };
  link.onAgentList = [](const std::vector<supporter::AgentEntry> &a) { sink += a.size(); };
  link.onInviteAnswer = [](int32_t, const std::string &n) { sink += n.size(); };
  link.onRecorderStatus = [](int64_t, const std::vector<uint8_t> &d) { sink += d.size(); };
  link.handleCopyData(0, code, data, size);

  // The decoders of the other direction take the same bytes.
  supporter::InviteRequest request;
  std::string error;
  supporter::decodeInviteRequest(data, size, request, error);
  sink += supporter::decodeThumbnailAnswer(data, size).size();
  return 0;
}
