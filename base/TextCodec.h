#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Text inside the program is UTF-8; the wire carries UTF-16LE. Invalid input
// is replaced by U+FFFD rather than rejected, so a bad peer text never stops
// a session.
namespace textcodec {

std::u16string utf8ToUtf16(const std::string &utf8);
std::string utf16ToUtf8(const std::u16string &utf16);

// UTF-16LE bytes (an odd trailing byte is dropped; a terminating zero
// character, when present, ends the text).
std::string utf16leToUtf8(const uint8_t *data, size_t n);
// UTF-16LE bytes of the text, with a terminating zero character when asked.
std::vector<uint8_t> utf8ToUtf16le(const std::string &utf8, bool withTerminator = false);

// '&', '<', '>', '"' and '\'' as character references, so a text from
// outside shows as written inside HTML.
std::string escapeHtml(const std::string &text);

}  // namespace textcodec
