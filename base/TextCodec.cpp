/*
 * Converts text between UTF-8 and UTF-16 and escapes it for HTML. The little-endian byte functions
 * are thin layers over the two string conversions, so malformed input is dealt with in one place
 * for each direction. Nothing here keeps state or reports an error: damaged input yields U+FFFD in
 * the result.
 */
#include "base/TextCodec.h"

#include "base/ByteOrder.h"

namespace textcodec {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Picks the UTF-8 form by range: U+20AC falls in the three-byte one and becomes E2 82 AC. Nothing
// is checked here, so the caller must already have replaced surrogates.
void appendUtf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

std::u16string utf8ToUtf16(const std::string &s) {
  std::u16string out;
  // No input byte yields more than one UTF-16 unit, so this reserve is enough.
  out.reserve(s.size());
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else { out.push_back(static_cast<char16_t>(kReplacement)); ++i; continue; }
    // A sequence cut off by the end of the text gives one U+FFFD and ends the conversion; this
    // also keeps the loop below inside the string.
    if (i + len > n) { out.push_back(static_cast<char16_t>(kReplacement)); break; }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Only the lead byte is consumed on failure, so the bytes after it are examined again: E2 41
    // 42 gives U+FFFD, 'A', 'B'.
    if (!ok || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      // Example: U+1F600 leaves F600 here, which splits into D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf16ToUtf8(const std::u16string &s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate counts only with a low one right behind it; any other surrogate is
    // replaced, since UTF-8 cannot carry it.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::string utf16leToUtf8(const uint8_t *data, size_t n) {
  std::u16string s;
  s.reserve(n / 2);
  for (size_t i = 0; i + 1 < n; i += 2) {
    char16_t c = static_cast<char16_t>(loadLe16(data + i));
    if (c == 0) break;
    s.push_back(c);
  }
  return utf16ToUtf8(s);
}

std::vector<uint8_t> utf8ToUtf16le(const std::string &utf8, bool withTerminator) {
  std::u16string s = utf8ToUtf16(utf8);
  std::vector<uint8_t> out;
  out.reserve((s.size() + 1) * 2);
  for (char16_t c : s) {
    appendLe16(out, static_cast<uint16_t>(c));
  }
  if (withTerminator) {
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

std::string escapeHtml(const std::string &text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // One pass over the input, so the '&' of a reference just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace textcodec
