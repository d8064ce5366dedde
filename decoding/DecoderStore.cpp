/*
 * Owns the decoders by encoding number, hands them out for incoming rectangles and derives from
 * them the list of encodings to announce. Registration fills the map; the preferred encoding and
 * the CopyRect switch affect only the list, not which decoders can be looked up.
 */
#include "decoding/DecoderStore.h"

#include <algorithm>
#include <utility>

#include "decoding/CopyRectDecoder.h"
#include "decoding/HexTileDecoder.h"
#include "decoding/RawDecoder.h"
#include "decoding/RreDecoder.h"
#include "decoding/TightDecoder.h"
#include "decoding/ZrleDecoder.h"
#include "base/log/LogWriter.h"

DecoderStore::DecoderStore(LogWriter *log) : m_log(log) {}

DecoderStore::~DecoderStore() {
  for (auto &entry : m_decoders) {
    m_log->debug("Decoder '%d' destroyed", entry.first);
    entry.second.decoder.reset();
  }
}

bool DecoderStore::registerDecoder(std::unique_ptr<Decoder> decoder, int priority) {
  if (!decoder) return false;
  // The number is read while the pointer is still held, since the move into the map below empties
  // it.
  int32_t code = decoder->getCode();
  m_log->debug("Decoder %d added", code);
  if (m_decoders.count(code) != 0) return false;
  m_decoders.emplace(code, Entry{priority, std::move(decoder)});
  return true;
}

// The decoder is deleted with its entry, so pointers obtained earlier from getDecoder() for this
// number become invalid.
bool DecoderStore::unregisterDecoder(int32_t code) {
  auto it = m_decoders.find(code);
  if (it == m_decoders.end()) return false;
  m_log->debug("Decoder '%d' destroyed (removed from list)", code);
  m_decoders.erase(it);
  return true;
}

void DecoderStore::registerDefaultDecoders() {
  registerDecoder(std::make_unique<RawDecoder>(m_log), kRawPriority);
  registerDecoder(std::make_unique<CopyRectDecoder>(m_log), kCopyRectPriority);
  registerDecoder(std::make_unique<RreDecoder>(m_log), kRrePriority);
  registerDecoder(std::make_unique<HexTileDecoder>(m_log), kHextilePriority);
  registerDecoder(std::make_unique<TightDecoder>(m_log), kTightPriority);
  registerDecoder(std::make_unique<ZrleDecoder>(m_log), kZrlePriority);
  registerDecoder(std::make_unique<DesktopSizeDecoder>(m_log), kPseudoPriority);
  registerDecoder(std::make_unique<LastRectDecoder>(m_log), kPseudoPriority);
  registerDecoder(std::make_unique<PointerPosDecoder>(m_log), kPseudoPriority);
  registerDecoder(std::make_unique<RichCursorDecoder>(m_log), kPseudoPriority);
}

Decoder *DecoderStore::getDecoder(int32_t code) const {
  auto it = m_decoders.find(code);
  return it == m_decoders.end() ? nullptr : it->second.decoder.get();
}

DecoderOfRectangle *DecoderStore::getDecoderOfRectangle(int32_t code) const {
  Decoder *d = getDecoder(code);
  // Pseudo-encodings carry no pixel data to decode, so they give null just like unknown numbers,
  // and callers need a single check.
  if (d == nullptr || d->isPseudo()) return nullptr;
  return dynamic_cast<DecoderOfRectangle *>(d);
}

std::vector<int32_t> DecoderStore::encodingList() const {
  std::vector<std::pair<int, int32_t>> pairs;
  for (const auto &entry : m_decoders) {
    int32_t code = entry.first;
    // The preferred encoding is left out here because it goes to the front below; otherwise it
    // would be listed twice.
    if (code == m_preferredEncoding) continue;
    if (code == EncodingDefs::COPYRECT && !m_allowCopyRect) continue;
    pairs.emplace_back(entry.second.priority, code);
  }
  // With the default decoders and Tight preferred, the final list is 7, 1, 16, 5, 2, 0, -223,
  // -224, -232, -239: the pseudo-encodings share priority -1 and so come last, higher numbers
  // first.
  std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second > b.second;
  });
  std::vector<int32_t> list;
  list.reserve(pairs.size() + 1);
  // A preferred encoding without a decoder is not announced, because its rectangles could not be
  // decoded.
  if (m_decoders.count(m_preferredEncoding) != 0) list.push_back(m_preferredEncoding);
  for (const auto &p : pairs) list.push_back(p.second);
  if (list.empty()) list.push_back(EncodingDefs::RAW);
  return list;
}
