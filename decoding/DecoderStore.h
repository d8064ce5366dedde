#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "decoding/Decoder.h"
#include "decoding/EncodingDefs.h"

class LogWriter;

// Maps encoding numbers to decoders (owned) and builds the encoding list the
// viewer announces in SetEncodings.
class DecoderStore {
public:
  // Default priorities of the decoders the core registers.
  static constexpr int kRawPriority = 0;
  static constexpr int kCopyRectPriority = 10;
  static constexpr int kRrePriority = 1;
  static constexpr int kHextilePriority = 4;
  static constexpr int kTightPriority = 9;
  static constexpr int kZrlePriority = 9;
  static constexpr int kPseudoPriority = -1;

  explicit DecoderStore(LogWriter *log);
  ~DecoderStore();
  DecoderStore(const DecoderStore &) = delete;
  DecoderStore &operator=(const DecoderStore &) = delete;

  // False (and the decoder is deleted) when one for that number is present.
  bool registerDecoder(std::unique_ptr<Decoder> decoder, int priority);
  bool unregisterDecoder(int32_t code);
  // Registers Raw, CopyRect, RRE, Hextile, Tight, ZRLE, DesktopSize,
  // LastRect, PointerPos and RichCursor with their default priorities.
  void registerDefaultDecoders();

  Decoder *getDecoder(int32_t code) const;
  DecoderOfRectangle *getDecoderOfRectangle(int32_t code) const;
  bool isRegistered(int32_t code) const { return getDecoder(code) != nullptr; }

  // Preferred encoding first (when registered), then the rest by descending
  // priority, equal priorities by the higher number; CopyRect only when
  // allowed; never empty (a lone 0).
  std::vector<int32_t> encodingList() const;

  void setPreferredEncoding(int32_t code) { m_preferredEncoding = code; }
  int32_t getPreferredEncoding() const { return m_preferredEncoding; }
  void allowCopyRect(bool allow) { m_allowCopyRect = allow; }
  bool isCopyRectAllowed() const { return m_allowCopyRect; }

private:
  struct Entry {
    int priority;
    std::unique_ptr<Decoder> decoder;
  };
  LogWriter *m_log;
  std::map<int32_t, Entry> m_decoders;
  int32_t m_preferredEncoding = EncodingDefs::TIGHT;
  bool m_allowCopyRect = true;
};
