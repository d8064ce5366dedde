/*
 * Turns an UpdatePlan into one FramebufferUpdate message in the format and encoding set
 * beforehand. encode writes the rectangles in a fixed order and counts them, while encodePiece
 * picks the encoding and may turn one piece into several rectangles. For named loop pictures it
 * keeps finished Tight JPEG parts and sends them again instead of encoding; a change of pixel
 * format, encoding or JPEG quality empties that store. The zlib streams carry on from one message
 * to the next, so messages must be sent in the order they were encoded.
 */
#include "sim/device/UpdateEncoder.h"

#include <stdexcept>

namespace devsim {

using namespace simrfb;

// The client's order is its preference, so the first entry of a kind wins: Tight, ZRLE, JPEG
// quality 5, JPEG quality 9 gives Tight with quality 5. Unknown numbers are passed over.
EncodingPrefs EncodingPrefs::fromList(const std::vector<int32_t> &encodings) {
  EncodingPrefs p;
  bool havePreferred = false;
  for (int32_t e : encodings) {
    switch (e) {
    case kEncRaw:
    case kEncRre:
    case kEncHextile:
    case kEncTight:
    case kEncZrle:
      if (!havePreferred) p.preferred = e, havePreferred = true;
      break;
    case kEncCopyRect: p.copyRect = true; break;
    case kEncRichCursor: p.richCursor = true; break;
    case kEncPointerPos: p.pointerPos = true; break;
    case kEncDesktopSize: p.desktopSize = true; break;
    case kEncLastRect: p.lastRect = true; break;
    default:
      if (isJpegQualityEncoding(e) && p.jpegQuality < 0) p.jpegQuality = e - kEncJpegQuality0;
      else if (isCompressLevelEncoding(e) && p.compressLevel < 0) p.compressLevel = e - kEncCompressLevel0;
      break;
    }
  }
  return p;
}

std::string EncodingPrefs::describe() const {
  std::string s = "preferred=" + std::to_string(preferred);
  if (copyRect) s += " copyrect";
  if (richCursor) s += " richcursor";
  if (pointerPos) s += " pointerpos";
  if (desktopSize) s += " desktopsize";
  if (jpegQuality >= 0) s += " jpeg=" + std::to_string(jpegQuality);
  if (compressLevel >= 0) s += " compress=" + std::to_string(compressLevel);
  return s;
}

void UpdateEncoder::setPixelFormat(const PixelFormat &pf) {
  if (!(pf == m_pf)) dropStored();
  m_pf = pf;
}

void UpdateEncoder::setPrefs(const EncodingPrefs &prefs) {
  // A new compression level alone keeps the store, since it affects zlib data and the store holds
  // JPEG.
  if (prefs.preferred != m_prefs.preferred || prefs.jpegQuality != m_prefs.jpegQuality) dropStored();
  m_prefs = prefs;
  const int level = prefs.compressLevel >= 0 ? prefs.compressLevel : 6;
  m_tight.setCompressionLevel(level);
  m_tight.setJpegQuality(prefs.jpegQuality);
  m_zrle.setCompressionLevel(level);
}

void UpdateEncoder::dropStored() {
  m_stored.clear();
  m_storedBytes = 0;
}

// Matches the exact rectangle; a stored piece that merely covers it does not count. The pointer is
// good until the store next grows or is dropped.
const UpdateEncoder::StoredPiece *UpdateEncoder::findStored(int64_t loopPicture, const Rect &rect) const {
  if (loopPicture < 0) return nullptr;
  auto it = m_stored.find(loopPicture);
  if (it == m_stored.end()) return nullptr;
  for (const StoredPiece &s : it->second)
    if (s.rect == rect) return &s;
  return nullptr;
}

// Tests for Tight because encodePiece looks into the store for that encoding alone. The answer
// holds until setPrefs or setPixelFormat drops the store, so a plan built without pixels must be
// encoded before that.
bool UpdateEncoder::hasStored(int64_t loopPicture, const Rect &rect) const {
  return m_prefs.preferred == kEncTight && findStored(loopPicture, rect) != nullptr;
}

void UpdateEncoder::encodePiece(const UpdatePlan::Piece &piece, int64_t loopPicture, Bytes &out, uint16_t &count) {
  const Image img = piece.pixels.view();
  const Rect &r = piece.rect;
  const Rect local(0, 0, r.w, r.h);
  switch (m_prefs.preferred) {
  case kEncTight: {
    if (const StoredPiece *stored = findStored(loopPicture, r)) {
      for (const StoredPart &part : stored->parts) {
        appendRectHeader(out, part.rect.x, part.rect.y, part.rect.w, part.rect.h, kEncTight);
        m_tight.appendJpeg(out, part.jpeg);
        ++count;
      }
      return;
    }
    if (piece.pixels.width != r.w || piece.pixels.height != r.h)
      throw std::logic_error("update piece without its pixels");
    // The limit is tested before the piece is encoded, so the last piece stored may take the total
    // past it.
    const bool store = loopPicture >= 0 && m_storedBytes < kMaxStoredBytes;
    StoredPiece fresh{r, {}};
    bool allJpeg = true;
    size_t bytes = 0;
    for (const Rect &p : TightEncoder::split(local)) {
      // Parts are split relative to the piece and sent in screen coordinates: part (0, 64) of a
      // piece at (100, 200) goes out at (100, 264).
      appendRectHeader(out, r.x + p.x, r.y + p.y, p.w, p.h, kEncTight);
      Bytes jpeg;
      m_tight.encode(img, p, m_pf, out, TightEncoder::Mode::Auto, store && allJpeg ? &jpeg : nullptr);
      ++count;
      if (!store || !allJpeg) continue;
      if (jpeg.empty()) {
        allJpeg = false;  // zlib data follows the connection's streams: never replayed
        continue;
      }
      bytes += jpeg.size();
      fresh.parts.push_back({Rect(r.x + p.x, r.y + p.y, p.w, p.h), std::move(jpeg)});
    }
    // Stored whole or not at all: a single part without JPEG data means the piece is encoded
    // afresh next time.
    if (store && allJpeg && !fresh.parts.empty()) {
      m_storedBytes += bytes;
      m_stored[loopPicture].push_back(std::move(fresh));
    }
    return;
  }
  case kEncZrle:
    appendRectHeader(out, r.x, r.y, r.w, r.h, kEncZrle);
    m_zrle.encode(img, local, m_pf, out);
    ++count;
    return;
  case kEncHextile:
    appendRectHeader(out, r.x, r.y, r.w, r.h, kEncHextile);
    encodeHextile(img, local, m_pf, out);
    ++count;
    return;
  case kEncRre: {
    // RRE has no raw fallback of its own: a busy rectangle goes as Raw.
    Bytes rre;
    encodeRre(img, local, m_pf, rre);
    // RRE must be strictly smaller than Raw: 100 x 50 pixels of 4 bytes allow at most 19999 bytes.
    // It is built in its own buffer because the header in front depends on the outcome.
    if (rre.size() < size_t(r.w) * r.h * m_pf.bytesPerPixel()) {
      appendRectHeader(out, r.x, r.y, r.w, r.h, kEncRre);
      out.insert(out.end(), rre.begin(), rre.end());
      ++count;
      return;
    }
    break;
  }
  default:
    break;
  }
  appendRectHeader(out, r.x, r.y, r.w, r.h, kEncRaw);
  encodeRaw(img, local, m_pf, out);
  ++count;
}

Bytes UpdateEncoder::encode(const UpdatePlan &plan) {
  Bytes out;
  appendUpdateHeader(out, 0);
  uint16_t count = 0;
  // The new size goes first, so the rectangles after it are meant for the resized screen.
  if (plan.desktopSize) {
    appendDesktopSizeRect(out, plan.width, plan.height);
    ++count;
  }
  if (plan.cursor) {
    appendRectHeader(out, plan.hotX, plan.hotY, plan.cursorImage.width, plan.cursorImage.height, kEncRichCursor);
    encodeRichCursor(plan.cursorImage.view(), plan.cursorMask.data(), m_pf, out);
    ++count;
  }
  // The copy reads what the viewer already shows, so it must come before pieces that could
  // overwrite its source.
  if (plan.copy) {
    appendRectHeader(out, plan.copyDest.x, plan.copyDest.y, plan.copyDest.w, plan.copyDest.h, kEncCopyRect);
    encodeCopyRect(plan.copySrcX, plan.copySrcY, out);
    ++count;
  }
  for (const UpdatePlan::Piece &piece : plan.pieces) encodePiece(piece, plan.loopPicture, out, count);
  if (plan.pointer) {
    appendPointerPosRect(out, plan.pointerX, plan.pointerY);
    ++count;
  }
  // The count is known only now, as Tight pieces split; it replaces the zero at bytes 2 and 3,
  // after type and padding. Five rectangles give 00 05.
  storeBe16(out.data() + 2, static_cast<uint16_t>(count));
  return out;
}

}  // namespace devsim
