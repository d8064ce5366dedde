// Feeds arbitrary bytes to the readers of a proxy's answers: the head of an
// HTTP CONNECT answer (status, length, challenges, Digest parameters, the
// NTLM challenge message) and the SOCKS replies.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "session/proxy/ProxyAuth.h"

using namespace proxyauth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string head(reinterpret_cast<const char *>(data), size < kMaxHead ? size : kMaxHead);
  (void)httpStatusCode(head);
  (void)httpContentLength(head);
  size_t tooLong = 0;
  for (const Challenge &c : findChallenges(head, &tooLong)) {
    if (c.scheme == Scheme::Digest) {
      DigestChallenge d;
      std::string reason;
      if (parseDigestChallenge(c.value, d, reason))
        (void)digestResponse(d, "user", "password", "relay.example", 443, "0011223344556677", 1);
    } else if (c.scheme == Scheme::Ntlm && c.value.size() > 5) {
      std::vector<uint8_t> message;
      std::array<uint8_t, 8> challenge{};
      std::string reason;
      if (base64Decode(c.value.substr(5), message, kMaxChallenge) && ntlmParseChallenge(message, challenge, reason))
        (void)ntlmAuthenticate(ntlmIdentity("CORP\\user", "ws"), "password", challenge, challenge);
    }
  }
  // The same bytes as a type-2 message and as SOCKS replies.
  std::vector<uint8_t> raw(data, data + (size < 4096 ? size : 4096));
  std::array<uint8_t, 8> challenge{};
  std::string reason;
  (void)ntlmParseChallenge(raw, challenge, reason);
  if (size >= 8) (void)socks4Granted(data);
  if (size >= 5) (void)socks5ReplyRest(data[3], data[4]);
  return 0;
}
