#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/rfb/Encodings.h"
#include "sim/rfb/TightEncoder.h"
#include "sim/rfb/ZrleEncoder.h"

namespace devsim {

using simrfb::Rect;

// What a viewer asked for with SetEncodings.
struct EncodingPrefs {
  // First rectangle encoding of the client's list the device speaks
  // (Raw, RRE, Hextile, Tight, ZRLE); Raw when none.
  int32_t preferred = simrfb::kEncRaw;
  bool copyRect = false, richCursor = false, pointerPos = false, desktopSize = false, lastRect = false;
  int jpegQuality = -1;     // 0..9, -1 none asked
  int compressLevel = -1;   // 0..9, -1 none asked
  static EncodingPrefs fromList(const std::vector<int32_t> &encodings);
  std::string describe() const;
};

// One frame-buffer update to send, with the pixels it needs copied out of
// the screen so the encoding runs without the screen's lock.
struct UpdatePlan {
  bool desktopSize = false;
  int width = 0, height = 0;
  bool cursor = false;
  simrfb::OwnedImage cursorImage;
  simrfb::Bytes cursorMask;
  int hotX = 0, hotY = 0;
  bool pointer = false;
  int pointerX = 0, pointerY = 0;
  bool copy = false;
  Rect copyDest;
  int copySrcX = 0, copySrcY = 0;
  struct Piece {
    Rect rect;                    // on the screen
    simrfb::OwnedImage pixels;    // the rectangle's pixels from (0, 0); none when stored
  };
  std::vector<Piece> pieces;
  // The name of the picture the pieces come from (SimDevice's loop
  // picture), -1 for none.
  int64_t loopPicture = -1;

  bool empty() const { return !desktopSize && !cursor && !pointer && !copy && pieces.empty(); }
};

// Turns plans into FramebufferUpdate messages in the viewer's pixel format
// with its preferred encoding. Keeps the Tight and ZRLE zlib streams of the
// connection, so one encoder serves one viewer.
class UpdateEncoder {
public:
  void setPixelFormat(const simrfb::PixelFormat &pf);
  void setPrefs(const EncodingPrefs &prefs);
  const EncodingPrefs &prefs() const { return m_prefs; }
  const simrfb::PixelFormat &pixelFormat() const { return m_pf; }

  // The whole message: type 0, padding, count, rectangles.
  simrfb::Bytes encode(const UpdatePlan &plan);

  // True when encode sends this piece of the loop picture from what it
  // stored, so the plan need not carry its pixels. Pieces of loop pictures
  // that went wholly as Tight JPEG are stored, up to kMaxStoredBytes, until
  // the pixel format, the encoding or the JPEG quality changes.
  bool hasStored(int64_t loopPicture, const Rect &rect) const;
  size_t storedBytes() const { return m_storedBytes; }
  static constexpr size_t kMaxStoredBytes = size_t(256) << 20;

private:
  void encodePiece(const UpdatePlan::Piece &piece, int64_t loopPicture, simrfb::Bytes &out, uint16_t &count);
  void dropStored();

  struct StoredPart {
    Rect rect;  // on the screen
    simrfb::Bytes jpeg;
  };
  struct StoredPiece {
    Rect rect;
    std::vector<StoredPart> parts;
  };
  const StoredPiece *findStored(int64_t loopPicture, const Rect &rect) const;

  simrfb::PixelFormat m_pf;
  EncodingPrefs m_prefs;
  simrfb::TightEncoder m_tight;
  simrfb::ZrleEncoder m_zrle;
  std::unordered_map<int64_t, std::vector<StoredPiece>> m_stored;
  size_t m_storedBytes = 0;
};

}  // namespace devsim
