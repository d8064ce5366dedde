/*
 * Builds complete messages as byte vectors and keeps no state. Texts are converted before the
 * header is written, because the length field counts UTF-16LE bytes, not characters.
 */
#include "sim/device/ServerMessages.h"

#include "base/TextCodec.h"

namespace devsim::servermsg {

using simrfb::Bytes;

Bytes mobile(uint8_t subtype, const Bytes &payload) {
  Bytes b;
  simrfb::appendU8(b, 200);
  simrfb::appendU8(b, subtype);
  simrfb::appendU16(b, 0);
  simrfb::appendU32(b, static_cast<uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes utf16(const std::string &utf8) { return textcodec::utf8ToUtf16le(utf8, false); }

Bytes bell() { return Bytes{2}; }

Bytes cutText(const std::string &utf8) {
  Bytes text = utf16(utf8);
  Bytes b{3, 0, 0, 0};
  // "Hi" gives a length of 4; an empty text gives 0 and leaves just the 8 header bytes.
  simrfb::appendU32(b, static_cast<uint32_t>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

Bytes textChat(uint8_t kind, const std::string &utf8) {
  Bytes text = utf16(utf8);
  Bytes b{15, kind, 0, 0};
  simrfb::appendU32(b, static_cast<uint32_t>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

Bytes serverEnd() { return Bytes{201}; }

}  // namespace devsim::servermsg
