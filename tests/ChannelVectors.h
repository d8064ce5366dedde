#pragma once

// Fixed inputs and the bytes they must give on the wire, for the channel
// encryption and the messages that travel over it. None of these bytes
// comes from the program's own writers or ciphers:
//
// - the RSA pair was made with OpenSSL:
//     openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024
//       -pkeyopt rsa_keygen_pubexp:17 -out key.pem   (one command)
//     openssl pkcs8 -topk8 -nocrypt -in key.pem -outform DER | xxd -p   (kPrivateKeyPkcs8)
//     openssl pkey -in key.pem -pubout -outform DER | xxd -p            (kPublicKeySpki)
// - the key reply is OpenSSL's RSA-OAEP-SHA1 encryption of kKeyText:
//     openssl pkeyutl -encrypt -pubin -inkey pub.pem -pkeyopt rsa_padding_mode:oaep
//       -pkeyopt rsa_oaep_md:sha1 -in keytext   (one command; kKeyReply)
// - the AES key and IV are those of NIST SP 800-38A F.3.13 (CFB128-AES128),
//   so the first 16 key-stream bytes are 50fe67cc996d32b6da0937e99bafec60;
// - every encrypted message is OpenSSL's encryption of the plain bytes
//   written out by hand beside it, each from the IV:
//     xxd -r -p <<< PLAIN | openssl enc -aes-128-cfb -K KEY -iv IV -nopad | xxd -p

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vectors {

inline constexpr const char *kPrivateKeyPkcs8 =
    "30820276020100300d06092a864886f70d0101010500048202603082025c02010002818100c6e0c360c62f0d94bd3233f22328d37d"
    "8434fd516503864f9dd96a3e94805e83c3526d804b9bbdd63c5112cc7131a81e3c1b413f25c47925976f71c41ba903d547d45ab897"
    "37e29880002b57d8087c1b1066a087c7c4ac56ef4498dc6f11e2eba8d06a25a84b1cb9d5009ce84600eedc6f75091ef49b5ee1c179"
    "8733bc6710d30201110281810098154a1cd3c9a0f94562a031a26a839c37ec493e3e2fdf2dd30fab9944622a28864e178039d1730d"
    "3d2ef041fc3508171ee7aa5d773be42bce280bb41526e4ceecd152564d869bd326c931fb04618d3b3e10af097fbd6d7484feb97de1"
    "047fbb6f06cba996987331e8ffb5a2c5fac39206aa4217725a9a61703b3b47bc0502c9024100e6671389f03fab35f5365c9a53f14f"
    "f9f731187494d0867f0b411d90bdad3f2ce1bd3bbe789c3054b9450b192bf6480fcebe9b00b4f3649c79f0f0cd2bff7e35024100dc"
    "f9169668f96b9d30af0388f483e9988cf854693d23d1c95d7b4da714fc4b7ae71dfcb0cd3655c161321a7065ea1d350e268dd833f6"
    "6b77173b217ee94d53e70241008787ed6032f8469835e3be006d9d01de552bf04493c5f4c333cbf3461538bbc00c513233ce79fe4f"
    "f482f77837fa4881c4e89769d3da776b1a8dbad30ad28679024100b5fa4ed63854ef362817a88ee77bb1507417cd0b5f86e9002ede"
    "03b6c5fcf2ddaf45df283087197213cee898cc667267ed892984df7fa3cb7c8b0c86a2037245024054b22bb98bf4ff9cd8c9e18578"
    "66a4324ace0b6141709c835601f109f27994de0b83d11f79f6248376fa28cf29e321a01efe7781c44807054211957442f5b017";

// X.509 SubjectPublicKeyInfo of the pair: 160 bytes, 320 characters.
inline constexpr const char *kPublicKeySpki =
    "30819d300d06092a864886f70d010101050003818b0030818702818100c6e0c360c62f0d94bd3233f22328d37d8434fd516503864f"
    "9dd96a3e94805e83c3526d804b9bbdd63c5112cc7131a81e3c1b413f25c47925976f71c41ba903d547d45ab89737e29880002b57d8"
    "087c1b1066a087c7c4ac56ef4498dc6f11e2eba8d06a25a84b1cb9d5009ce84600eedc6f75091ef49b5ee1c1798733bc6710d30201"
    "11";

// The key (32 characters) and the IV (32 characters), as the peer sends them.
inline constexpr const char *kKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
inline constexpr const char *kIvHex = "000102030405060708090a0b0c0d0e0f";

// RSA-OAEP-SHA1 of kKeyHex + kIvHex under the pair's public key, 128 bytes.
inline constexpr const char *kKeyReply =
    "37c9b9b6d8317ab2d8df54e51a02a5df475bc657208a5e22c7404549815ea113c1d2133a2dfd4eb568567706c19e4a189b15415bec"
    "2e32d3add61c3aee27752531833084f0eb2bd1adb4f64b5a57893b2e1497b6544058d653f54438b5a7a35df35fe4d2808506197660"
    "b591cde9c1c808895e7b4e834d331a3a55dea54e21e7";

// NIST SP 800-38A F.3.13: four plain blocks and their CFB128 ciphertext.
inline constexpr const char *kNistPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
inline constexpr const char *kNistCipher =
    "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
    "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6";

// Hexadecimal text to bytes; blanks between fields are allowed.
inline std::vector<uint8_t> bytes(const std::string &hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  };
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits.push_back(c);
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(nibble(digits[i]) * 16 + nibble(digits[i + 1])));
  return out;
}

// A plain loopback peer on bare sockets: it reads and writes exact byte
// strings, with no cipher of its own.
class RawPeer {
public:
  RawPeer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    ::listen(m_listen, 1);
    socklen_t len = sizeof(a);
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
    m_port = ntohs(a.sin_port);
  }
  ~RawPeer() {
    if (m_fd >= 0) ::close(m_fd);
    ::close(m_listen);
  }
  uint16_t port() const { return m_port; }
  bool accept(int timeoutMs = 10000) {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    m_fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    return m_fd >= 0;
  }
  // Exactly n bytes (fewer when the connection ends or stays silent 10 s).
  std::vector<uint8_t> read(size_t n) {
    std::vector<uint8_t> out(n);
    size_t got = 0;
    while (got < n) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) break;
      ssize_t k = ::recv(m_fd, out.data() + got, n - got, 0);
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
    out.resize(got);
    return out;
  }
  void write(const std::vector<uint8_t> &data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t k = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (k <= 0) return;
      done += static_cast<size_t>(k);
    }
  }
  void write(const std::string &text) { write(std::vector<uint8_t>(text.begin(), text.end())); }
  // The peer's half of the key exchange with the fixed reply: true when the
  // viewer's 321 bytes were the pair's public key and a zero.
  bool answerKeyExchange() {
    std::vector<uint8_t> hello = read(321);
    std::string expected = std::string(kPublicKeySpki) + std::string(1, '\0');
    write(std::string(kKeyReply) + std::string(1, '\0'));
    return hello == std::vector<uint8_t>(expected.begin(), expected.end());
  }
  void close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

private:
  int m_listen = -1;
  int m_fd = -1;
  uint16_t m_port = 0;
};

}  // namespace vectors
