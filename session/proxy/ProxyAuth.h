#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The texts and messages of the proxy exchanges: HTTP CONNECT answers and
// their authentication challenges (Basic, Digest with MD5 and qop, NTLM),
// and the answers of SOCKS proxies. Everything that reads a proxy's answer
// is bounded and reports a reason instead of failing silently.
namespace proxyauth {

constexpr size_t kMaxHead = 4096;          // an HTTP answer's head
constexpr size_t kMaxChallenge = 1024;     // one challenge header's value
constexpr size_t kMaxRealm = 50;
constexpr size_t kMaxNonce = 150;
constexpr size_t kMaxQop = 50;
constexpr size_t kMaxOpaque = 50;
constexpr size_t kMaxUser = 32;            // the ANSI copy of the proxy user
constexpr size_t kMaxPassword = 16;

std::string base64Encode(const uint8_t *data, size_t n);
inline std::string base64Encode(const std::string &text) {
  return base64Encode(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}
// Standard alphabet, padding optional; false for other characters or more
// than maxOut bytes.
bool base64Decode(const std::string &text, std::vector<uint8_t> &out, size_t maxOut);

// The status code of an HTTP answer's head: the text between the first and
// the second blank of the status line; -1 when that is not a number.
int httpStatusCode(const std::string &head);
// The Content-Length of the head, 0 when absent; -1 when it does not parse.
long long httpContentLength(const std::string &head);

enum class Scheme { Basic, Digest, Ntlm, Other };
struct Challenge {
  Scheme scheme = Scheme::Other;
  std::string value;  // the whole header value (scheme and parameters)
};
// Every "Proxy-Authenticate: " header (also in the other spellings the
// proxies use) of the head, in order. A value of kMaxChallenge bytes or more
// is left out and counted in tooLong.
std::vector<Challenge> findChallenges(const std::string &head, size_t *tooLong = nullptr);
Scheme schemeOf(const std::string &value);

struct DigestChallenge {
  std::string realm, nonce, qop, opaque, algorithm;
};
// Parses the parameters of a Digest challenge. Fails (with the reason) on
// an algorithm other than MD5, a missing nonce, and fields above their
// bounds. A qop list settles on "auth".
bool parseDigestChallenge(const std::string &value, DigestChallenge &out, std::string &reason);
std::string md5Hex(const std::string &text);
// The response of RFC 2617 for CONNECT host:port.
std::string digestResponse(const DigestChallenge &c, const std::string &user, const std::string &password,
                           const std::string &host, int port, const std::string &cnonce, unsigned nc);
// Sixteen random hexadecimal digits, new for every call.
std::string randomClientNonce();

// NTLM.
struct NtlmIdentity {
  std::string domain, user, workstation;
};
// "DOMAIN\user" carries the domain; without one the domain is "DOMAIN".
NtlmIdentity ntlmIdentity(const std::string &proxyUser, const std::string &workstation);
std::vector<uint8_t> ntlmNegotiate(const NtlmIdentity &id);
// The 8-byte server challenge of a type-2 message; false (with the reason)
// when the message is not one.
bool ntlmParseChallenge(const std::vector<uint8_t> &message, std::array<uint8_t, 8> &challenge, std::string &reason);
std::array<uint8_t, 16> ntlmHash(const std::string &password);
// DES of the 8 bytes under the three 7-byte thirds of the zero-padded hash.
std::array<uint8_t, 24> ntlmDesResponse(const std::array<uint8_t, 16> &hash, const uint8_t *challenge8);
std::vector<uint8_t> ntlmAuthenticate(const NtlmIdentity &id, const std::string &password,
                                      const std::array<uint8_t, 8> &serverChallenge,
                                      const std::array<uint8_t, 8> &clientChallenge);
std::array<uint8_t, 8> randomClientChallenge();

// SOCKS answers.
bool socks4Granted(const uint8_t reply[8]);
// The length of the rest of a SOCKS 5 connect reply after its first four
// bytes (address and port), by address type; -1 for an unknown type (the
// domain form needs its length byte: pass it as domainLength).
int socks5ReplyRest(uint8_t addressType, uint8_t domainLength);

}  // namespace proxyauth
