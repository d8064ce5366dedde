/*
 * Carries one rectangle from the input stream to the screen side: decode into a private frame
 * buffer, copy to the shared one, then report the area. Subclasses supply decode() and may replace
 * the other steps. The pseudo-encoding classes only bind an encoding number to an object.
 */
#include "decoding/Decoder.h"

#include <algorithm>

#include "decoding/EncodingDefs.h"
#include "decoding/FbUpdateNotifier.h"

bool Decoder::isPseudo() const { return EncodingDefs::isPseudo(m_code); }

void DecoderOfRectangle::process(DataInputStream *input, FrameBuffer *sharedFb, FrameBuffer *decodingFb,
                                 const Rect &rect, LocalMutex *fbLock, FbUpdateNotifier *notifier) {
  // Decoding may wait for input, so it runs without fbLock; only the copy holds it. The report
  // comes last so that whoever reacts to it finds the new pixels in the shared buffer.
  decode(input, decodingFb, rect);
  copy(sharedFb, decodingFb, rect, fbLock);
  notify(notifier, rect);
}

void DecoderOfRectangle::copy(FrameBuffer *sharedFb, const FrameBuffer *decodingFb, const Rect &rect,
                              LocalMutex *fbLock) {
  AutoLock l(fbLock);
  sharedFb->copyRectFrom(rect, decodingFb, rect.left, rect.top);
}

void DecoderOfRectangle::notify(FbUpdateNotifier *notifier, const Rect &rect) {
  if (notifier != nullptr) notifier->addRectangle(rect);
}

void DecoderOfRectangle::readAnnounced(DataInputStream *input, std::vector<uint8_t> &buffer, size_t length) {
  constexpr size_t kFirstStep = 64 * 1024;
  size_t have = 0;
  while (have < length) {
    // Each step is at most what has already arrived, but at least 64 KiB, so the size can double.
    // A length of 200000 is read as 65536, 65536 and 68928 bytes.
    const size_t step = std::min(length - have, std::max(kFirstStep, have));
    // A buffer that is already larger keeps its size, so bytes past length are left over from
    // earlier reads.
    if (buffer.size() < have + step) buffer.resize(have + step);
    input->readExact(buffer.data() + have, step);
    have += step;
  }
}

RichCursorDecoder::RichCursorDecoder(LogWriter *log) : PseudoDecoder(log, EncodingDefs::RICH_CURSOR) {}

PointerPosDecoder::PointerPosDecoder(LogWriter *log) : PseudoDecoder(log, EncodingDefs::POINTER_POS) {}

DesktopSizeDecoder::DesktopSizeDecoder(LogWriter *log) : PseudoDecoder(log, EncodingDefs::DESKTOP_SIZE) {}

LastRectDecoder::LastRectDecoder(LogWriter *log) : PseudoDecoder(log, EncodingDefs::LAST_RECT) {}

// The level is added to the base number unchecked, so the caller must keep it in 0..9: level 6
// gives -32 + 6 = -26.
JpegQualityLevel::JpegQualityLevel(LogWriter *log, int level)
    : PseudoDecoder(log, EncodingDefs::JPEG_QUALITY_LEVEL_0 + level) {}

CompressionLevel::CompressionLevel(LogWriter *log, int level)
    : PseudoDecoder(log, EncodingDefs::COMPR_LEVEL_0 + level) {}
