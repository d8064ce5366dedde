#include "sim/device/UpdateEncoder.h"

namespace devsim {

using namespace simrfb;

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

void UpdateEncoder::setPrefs(const EncodingPrefs &prefs) {
  m_prefs = prefs;
  const int level = prefs.compressLevel >= 0 ? prefs.compressLevel : 6;
  m_tight.setCompressionLevel(level);
  m_tight.setJpegQuality(prefs.jpegQuality);
  m_zrle.setCompressionLevel(level);
}

void UpdateEncoder::encodePiece(const UpdatePlan::Piece &piece, Bytes &out, uint16_t &count) {
  const Image img = piece.pixels.view();
  const Rect &r = piece.rect;
  const Rect local(0, 0, r.w, r.h);
  switch (m_prefs.preferred) {
  case kEncTight:
    for (const Rect &p : TightEncoder::split(local)) {
      appendRectHeader(out, r.x + p.x, r.y + p.y, p.w, p.h, kEncTight);
      m_tight.encode(img, p, m_pf, out);
      ++count;
    }
    return;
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
  if (plan.desktopSize) {
    appendDesktopSizeRect(out, plan.width, plan.height);
    ++count;
  }
  if (plan.cursor) {
    appendRectHeader(out, plan.hotX, plan.hotY, plan.cursorImage.width, plan.cursorImage.height, kEncRichCursor);
    encodeRichCursor(plan.cursorImage.view(), plan.cursorMask.data(), m_pf, out);
    ++count;
  }
  if (plan.copy) {
    appendRectHeader(out, plan.copyDest.x, plan.copyDest.y, plan.copyDest.w, plan.copyDest.h, kEncCopyRect);
    encodeCopyRect(plan.copySrcX, plan.copySrcY, out);
    ++count;
  }
  for (const UpdatePlan::Piece &piece : plan.pieces) encodePiece(piece, out, count);
  if (plan.pointer) {
    appendPointerPosRect(out, plan.pointerX, plan.pointerY);
    ++count;
  }
  out[2] = static_cast<uint8_t>(count >> 8);
  out[3] = static_cast<uint8_t>(count);
  return out;
}

}  // namespace devsim
