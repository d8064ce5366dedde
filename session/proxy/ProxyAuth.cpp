/*
 * Builds and reads the texts and byte messages of proxy authentication without touching a socket.
 * An answer's head goes to findChallenges, which labels each challenge by scheme. A Digest value
 * then passes through parseDigestChallenge into digestResponse; NTLM runs ntlmNegotiate,
 * ntlmParseChallenge on the decoded token and ntlmAuthenticate, with one NtlmIdentity for both
 * messages sent. Nothing is kept between calls, so the caller carries nonces and challenges from
 * step to step. The last two functions judge SOCKS replies.
 */
#include "session/proxy/ProxyAuth.h"

// Must come before the Crypto++ headers: MD4 and MD5 live in the library's Weak namespace, and
// their headers warn unless this macro acknowledges it.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/des.h>
#include <cryptopp/md4.h>
#include <cryptopp/md5.h>
#include <cryptopp/osrng.h>

#include <cctype>
#include <cstring>

#include "base/ByteOrder.h"

namespace proxyauth {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Lowercase digits are required: digestResponse hashes these texts again, and uppercase letters
// would give another result.
std::string hex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Needs at <= s.size(), because the unsigned subtraction would wrap beyond it. Callers pass 0 or
// the position just after a found line break, which is at most the size.
bool startsWithNoCase(const std::string &s, size_t at, const char *prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() - at < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// A security buffer: length, maximum length, offset.
void putBuffer(uint8_t *m, size_t at, size_t length, size_t offset) {
  // The lengths are narrowed to 16 bits, so callers cut their texts first: 255 single bytes, or
  // 127 characters doubled to 254 bytes, fit easily.
  storeLe16(m + at, static_cast<uint16_t>(length));
  storeLe16(m + at + 2, static_cast<uint16_t>(length));
  storeLe32(m + at + 4, static_cast<uint32_t>(offset));
}

std::string utf16le(const std::string &text) {
  // The names and passwords here are taken byte for byte (Latin-1 wide).
  std::string out;
  for (unsigned char c : text) {
    out += static_cast<char>(c);
    out += '\0';
  }
  return out;
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string base64Encode(const uint8_t *data, size_t n) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    // Three bytes form a 24-bit group; missing ones stay zero and their characters become '='. The
    // single byte 0x4D gives v = 0x4D0000, the indexes 19 and 16, and so "TQ==".
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < n) v |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < n) v |= data[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < n ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Collects six bits per character and writes a byte as soon as eight are there. "TWE=" has 6 bits
// after T, 12 after W (0x4D goes out, 4 stay) and 10 after E (0x61 goes out, 2 stay). The bits
// left at the end are dropped. On false, out may hold the bytes decoded so far.
bool base64Decode(const std::string &text, std::vector<uint8_t> &out, size_t maxOut) {
  out.clear();
  uint32_t acc = 0;
  int bits = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] != '='; ++i) {
    int v = base64Value(text[i]);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (out.size() >= maxOut) return false;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Drops the bits already written, so acc never holds more than 12 bits and the shift above
      // cannot overflow.
      acc &= (1u << bits) - 1;
    }
  }
  for (; i < text.size(); ++i)
    if (text[i] != '=') return false;
  return true;
}

int httpStatusCode(const std::string &head) {
  size_t first = head.find(' ');
  if (first == std::string::npos) return -1;
  size_t second = head.find(' ', first + 1);
  size_t lineEnd = head.find("\r\n");
  // A status line without a reason phrase has no second blank of its own, so the line end closes
  // the number. In "HTTP/1.0 200\r\nVia: x" the next blank lies in the following header, and
  // second becomes 12.
  if (second == std::string::npos || (lineEnd != std::string::npos && second > lineEnd)) second = lineEnd;
  if (second == std::string::npos) return -1;
  std::string code = head.substr(first + 1, second - first - 1);
  if (code.size() != 3) return -1;
  int v = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

long long httpContentLength(const std::string &head) {
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    // The search starts after the first line break, so the status line is not examined. The first
    // Content-Length header decides; later ones are not looked at.
    if (!startsWithNoCase(head, at, "Content-Length:")) continue;
    size_t p = at + 15;
    while (p < head.size() && (head[p] == ' ' || head[p] == '\t')) ++p;
    long long v = 0;
    size_t digits = 0;
    while (p < head.size() && head[p] >= '0' && head[p] <= '9') {
      // Twelve digits at most keep v far below the limit of a long long.
      if (++digits > 12) return -1;
      v = v * 10 + (head[p++] - '0');
    }
    // The number must end at a blank, a carriage return or the end of the head: "12a" and an empty
    // value both give -1.
    if (digits == 0 || (p < head.size() && head[p] != '\r' && head[p] != ' ')) return -1;
    return v;
  }
  return 0;
}

Scheme schemeOf(const std::string &value) {
  // Without a blank, find returns npos and the whole value is the word, so a bare "NTLM" is
  // recognised too. Spellings other than those listed count as Other.
  std::string word = value.substr(0, value.find(' '));
  if (word == "Basic" || word == "basic") return Scheme::Basic;
  if (word == "Digest" || word == "digest" || word == "DIGEST") return Scheme::Digest;
  if (word == "NTLM" || word == "Ntlm" || word == "ntlm") return Scheme::Ntlm;
  return Scheme::Other;
}

std::vector<Challenge> findChallenges(const std::string &head, size_t *tooLong) {
  static const char *const kNames[] = {"Proxy-Authenticate: ", "proxy-authenticate: ", "Proxy-Authorization: ",
                                       "proxy-authorization: "};
  std::vector<Challenge> out;
  if (tooLong) *tooLong = 0;
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    for (const char *name : kNames) {
      size_t n = std::strlen(name);
      // After the last line break at may equal head.size(), which compare still accepts. The blank
      // after the colon is part of the names, so a header without it does not match.
      if (head.compare(at, n, name) != 0) continue;
      size_t end = head.find("\r\n", at + n);
      if (end == std::string::npos) end = head.size();
      if (end - (at + n) >= kMaxChallenge) {
        if (tooLong) ++*tooLong;
        // Leaves just the loop over the names; the scan goes on with the next header line.
        break;
      }
      Challenge c;
      c.value = head.substr(at + n, end - (at + n));
      c.scheme = schemeOf(c.value);
      out.push_back(std::move(c));
      break;
    }
  }
  return out;
}

// Walks the name=value pairs behind the scheme word, each value either quoted or running to the
// next comma. Unknown names are passed over, and a repeated name keeps its last value. On failure
// out may be partly filled, so it is usable only after true.
bool parseDigestChallenge(const std::string &value, DigestChallenge &out, std::string &reason) {
  out = DigestChallenge{};
  size_t p = value.find(' ');
  if (p == std::string::npos) {
    reason = "no parameters";
    return false;
  }
  bool haveNonce = false;
  while (p < value.size()) {
    while (p < value.size() && (value[p] == ' ' || value[p] == ',' || value[p] == '\t')) ++p;
    if (p >= value.size()) break;
    size_t eq = value.find('=', p);
    if (eq == std::string::npos) {
      reason = "a parameter without a value";
      return false;
    }
    std::string name = value.substr(p, eq - p);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::string v;
    p = eq + 1;
    while (p < value.size() && value[p] == ' ') ++p;
    if (p < value.size() && value[p] == '"') {
      ++p;
      for (; p < value.size() && value[p] != '"'; ++p) {
        // A backslash stands for the character behind it, so an escaped quote joins the value
        // instead of ending it. The sender has to escape it again.
        if (value[p] == '\\' && p + 1 < value.size()) ++p;
        v += value[p];
      }
      if (p >= value.size()) {
        reason = "an unterminated quoted value";
        return false;
      }
      ++p;
    } else {
      while (p < value.size() && value[p] != ',') v += value[p++];
      while (!v.empty() && v.back() == ' ') v.pop_back();
    }
    struct Field {
      const char *name;
      std::string *target;
      size_t max;
    } fields[] = {{"realm", &out.realm, kMaxRealm},
                  {"nonce", &out.nonce, kMaxNonce},
                  {"qop", &out.qop, kMaxQop},
                  {"opaque", &out.opaque, kMaxOpaque},
                  {"algorithm", &out.algorithm, 32}};
    for (Field &f : fields) {
      // The length check makes this a match of the whole name; the prefix test alone would let
      // "realmx" set the realm.
      if (!startsWithNoCase(name, 0, f.name) || name.size() != std::strlen(f.name)) continue;
      if (v.size() > f.max) {
        reason = std::string(f.name) + " longer than " + std::to_string(f.max) + " bytes";
        return false;
      }
      *f.target = v;
      if (f.target == &out.nonce) haveNonce = true;
    }
  }
  // RFC 2617: an absent algorithm means MD5.
  if (!out.algorithm.empty() && out.algorithm != "MD5" && out.algorithm != "md5") {
    reason = "algorithm " + out.algorithm + " is not MD5";
    return false;
  }
  if (!haveNonce || out.nonce.empty()) {
    reason = "no nonce";
    return false;
  }
  // A list of qop options: the CONNECT request has no body, so "auth".
  if (!out.qop.empty()) {
    bool hasAuth = false;
    size_t s = 0;
    // Using <= with s = e + 1 ends the loop after the last option: for "auth-int,auth" (13
    // characters) s is 0, then 9, then 14. Whole options are compared, so "auth-int" alone does
    // not count as "auth".
    while (s <= out.qop.size()) {
      size_t e = out.qop.find(',', s);
      if (e == std::string::npos) e = out.qop.size();
      std::string opt = out.qop.substr(s, e - s);
      while (!opt.empty() && opt.front() == ' ') opt.erase(0, 1);
      while (!opt.empty() && opt.back() == ' ') opt.pop_back();
      if (opt == "auth") hasAuth = true;
      s = e + 1;
    }
    if (!hasAuth) {
      reason = "qop without auth";
      return false;
    }
    // The list gives way to the chosen option, because digestResponse hashes this text and the
    // request must name the same one.
    out.qop = "auth";
  }
  return true;
}

std::string md5Hex(const std::string &text) {
  CryptoPP::Weak::MD5 md5;
  uint8_t digest[CryptoPP::Weak::MD5::DIGESTSIZE];
  md5.CalculateDigest(digest, reinterpret_cast<const uint8_t *>(text.data()), text.size());
  return hex(digest, sizeof(digest));
}

std::string digestResponse(const DigestChallenge &c, const std::string &user, const std::string &password,
                           const std::string &host, int port, const std::string &cnonce, unsigned nc) {
  std::string ha1 = md5Hex(user + ":" + c.realm + ":" + password);
  // The method and target are hashed as text, so the uri sent in the header must be exactly this
  // host:port.
  std::string ha2 = md5Hex("CONNECT:" + host + ":" + std::to_string(port));
  // Without qop the shorter form applies, and cnonce and nc play no part in it.
  if (c.qop.empty()) return md5Hex(ha1 + ":" + c.nonce + ":" + ha2);
  char ncText[16];
  // The count is hashed as eight digits, 1 as "00000001"; the header must show the same digits and
  // the same cnonce, or the proxy computes another response.
  std::snprintf(ncText, sizeof(ncText), "%08x", nc);
  return md5Hex(ha1 + ":" + c.nonce + ":" + ncText + ":" + cnonce + ":" + c.qop + ":" + ha2);
}

std::string randomClientNonce() {
  CryptoPP::AutoSeededRandomPool rng;
  uint8_t bytes[8];
  rng.GenerateBlock(bytes, sizeof(bytes));
  return hex(bytes, sizeof(bytes));
}

NtlmIdentity ntlmIdentity(const std::string &proxyUser, const std::string &workstation) {
  NtlmIdentity id;
  size_t slash = proxyUser.find('\\');
  if (slash != std::string::npos) {
    id.domain = proxyUser.substr(0, slash);
    id.user = proxyUser.substr(slash + 1);
  } else {
    id.domain = "DOMAIN";
    id.user = proxyUser;
  }
  id.workstation = upper(workstation);
  return id;
}

std::vector<uint8_t> ntlmNegotiate(const NtlmIdentity &id) {
  std::string domain = upper(id.domain).substr(0, 255);
  std::string ws = id.workstation.substr(0, 255);
  uint8_t h[32] = {};
  // Eight bytes include the terminating zero, which belongs to the signature.
  std::memcpy(h, "NTLMSSP", 8);
  storeLe32(h + 8, 1);
  storeLe32(h + 12, 0x0000B203);
  // The workstation comes right after the 32-byte header and the domain behind it. With "PC1" and
  // "LAB" the offsets are 32 and 35 and the message is 38 bytes long; the inserts below must keep
  // that order.
  putBuffer(h, 16, domain.size(), 32 + ws.size());
  putBuffer(h, 24, ws.size(), 32);
  std::vector<uint8_t> m(h, h + sizeof(h));
  m.insert(m.end(), ws.begin(), ws.end());
  m.insert(m.end(), domain.begin(), domain.end());
  return m;
}

bool ntlmParseChallenge(const std::vector<uint8_t> &message, std::array<uint8_t, 8> &challenge, std::string &reason) {
  if (message.size() < 32) {
    reason = "challenge message shorter than 32 bytes";
    return false;
  }
  if (std::memcmp(message.data(), "NTLMSSP", 8) != 0) {
    reason = "no NTLMSSP signature";
    return false;
  }
  uint32_t type = loadLe32(message.data() + 8);
  if (type != 2) {
    reason = "message type " + std::to_string(type) + " instead of 2";
    return false;
  }
  // Bytes 24 to 31 are read, which is why the message had to hold at least 32.
  std::memcpy(challenge.data(), message.data() + 24, 8);
  return true;
}

std::array<uint8_t, 16> ntlmHash(const std::string &password) {
  std::string wide = utf16le(password);
  std::array<uint8_t, 16> h{};
  CryptoPP::Weak::MD4().CalculateDigest(h.data(), reinterpret_cast<const uint8_t *>(wide.data()), wide.size());
  // The widened copy of the password is overwritten before it is freed. The hash returned can
  // stand in for the password in NTLM, so the caller clears it after use.
  for (char &c : wide) c = 0;
  return h;
}

std::array<uint8_t, 24> ntlmDesResponse(const std::array<uint8_t, 16> &hash, const uint8_t *challenge8) {
  // Five zero bytes extend the 16-byte hash to 21, three keys of seven bytes. The third key thus
  // holds just the last two bytes of the hash.
  uint8_t padded[21] = {};
  std::memcpy(padded, hash.data(), 16);
  std::array<uint8_t, 24> out{};
  for (int third = 0; third < 3; ++third) {
    const uint8_t *k = padded + 7 * third;
    // Spreads 56 bits over eight bytes, seven in the upper part of each; the lowest bit is the
    // parity bit, which DES ignores. With k[0] = 0xFF and k[1] = 0 the key starts 0xFF, 0x80: the
    // last bit of k[0] has moved to the top of the second byte.
    uint8_t key[8] = {k[0],
                      static_cast<uint8_t>(k[0] << 7 | k[1] >> 1),
                      static_cast<uint8_t>(k[1] << 6 | k[2] >> 2),
                      static_cast<uint8_t>(k[2] << 5 | k[3] >> 3),
                      static_cast<uint8_t>(k[3] << 4 | k[4] >> 4),
                      static_cast<uint8_t>(k[4] << 3 | k[5] >> 5),
                      static_cast<uint8_t>(k[5] << 2 | k[6] >> 6),
                      static_cast<uint8_t>(k[6] << 1)};
    CryptoPP::DES::Encryption des(key, 8);
    des.ProcessBlock(challenge8, out.data() + 8 * third);
    std::memset(key, 0, sizeof(key));
  }
  std::memset(padded, 0, sizeof(padded));
  return out;
}

std::vector<uint8_t> ntlmAuthenticate(const NtlmIdentity &id, const std::string &password,
                                      const std::array<uint8_t, 8> &serverChallenge,
                                      const std::array<uint8_t, 8> &clientChallenge) {
  // NTLM2 session response: the LM field carries the client challenge, the
  // NT response is made over MD5(server challenge, client challenge).
  std::array<uint8_t, 24> lm{};
  std::memcpy(lm.data(), clientChallenge.data(), 8);
  uint8_t both[16];
  std::memcpy(both, serverChallenge.data(), 8);
  std::memcpy(both + 8, clientChallenge.data(), 8);
  uint8_t sessionHash[16];
  CryptoPP::Weak::MD5().CalculateDigest(sessionHash, both, sizeof(both));
  std::array<uint8_t, 16> hash = ntlmHash(password);
  // Of the 16 bytes of sessionHash the first eight are used, since ntlmDesResponse encrypts a
  // single DES block.
  std::array<uint8_t, 24> nt = ntlmDesResponse(hash, sessionHash);
  hash.fill(0);

  std::string domain = utf16le(id.domain.substr(0, 127));
  std::string user = utf16le(id.user.substr(0, 127));
  std::string ws = utf16le(id.workstation.substr(0, 127));
  // Offsets follow the order of the inserts below, in bytes after doubling. Domain "LAB", user
  // "user1" and workstation "PC1" take 6, 10 and 6 bytes: they start at 64, 70 and 80, the LM
  // field at 86, the NT response at 110, and the end is 134.
  size_t offDomain = 64, offUser = offDomain + domain.size(), offWs = offUser + user.size();
  size_t offLm = offWs + ws.size(), offNt = offLm + 24, end = offNt + 24;
  uint8_t h[64] = {};
  std::memcpy(h, "NTLMSSP", 8);
  storeLe32(h + 8, 3);
  putBuffer(h, 12, 24, offLm);
  putBuffer(h, 20, 24, offNt);
  putBuffer(h, 28, domain.size(), offDomain);
  putBuffer(h, 36, user.size(), offUser);
  putBuffer(h, 44, ws.size(), offWs);
  // An empty buffer, placed just past the last byte of the message.
  putBuffer(h, 52, 0, end);
  storeLe32(h + 60, 0x00008201);
  std::vector<uint8_t> m(h, h + sizeof(h));
  m.reserve(end);
  m.insert(m.end(), domain.begin(), domain.end());
  m.insert(m.end(), user.begin(), user.end());
  m.insert(m.end(), ws.begin(), ws.end());
  m.insert(m.end(), lm.begin(), lm.end());
  m.insert(m.end(), nt.begin(), nt.end());
  return m;
}

std::array<uint8_t, 8> randomClientChallenge() {
  CryptoPP::AutoSeededRandomPool rng;
  std::array<uint8_t, 8> c{};
  rng.GenerateBlock(c.data(), c.size());
  return c;
}

bool socks4Granted(const uint8_t reply[8]) { return reply[0] == 0 && reply[1] == 0x5A; }

int socks5ReplyRest(uint8_t addressType, uint8_t domainLength) {
  switch (addressType) {
    // Each length includes two port bytes. For a name the caller has already taken the length byte
    // off the stream, so the largest result is 255 + 2 = 257.
    case 1: return 4 + 2;
    case 3: return domainLength + 2;
    case 4: return 16 + 2;
    default: return -1;
  }
}

}  // namespace proxyauth
