#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The published algorithms under the channel encryption: RSA-1024 (exponent
// 17) with OAEP-SHA1 for the key exchange and AES-128-CFB (128-bit feedback)
// for the data, each call started afresh from the stored key and IV.
namespace channelcrypto {

struct KeyMaterial {
  uint8_t key[16] = {};
  uint8_t iv[16] = {};
  std::string keyHex;  // 32 hex characters
  std::string ivHex;   // 32 hex characters
  ~KeyMaterial();
};

class RsaKeyPair {
public:
  // A fresh 1024-bit pair with public exponent 17 from an auto-seeded pool.
  static std::unique_ptr<RsaKeyPair> generate();
  // A pair from its private key, the hexadecimal PKCS #8 DER form (a fixed
  // pair makes the exchange's bytes repeatable); nullptr when it does not
  // parse as an RSA key.
  static std::unique_ptr<RsaKeyPair> fromPrivateKeyHex(const std::string &pkcs8Hex);
  ~RsaKeyPair();
  // X.509 SubjectPublicKeyInfo DER as lower-case hex (320 characters).
  const std::string &publicKeyHex() const { return m_publicHex; }
  // RSA-OAEP-SHA1 decryption; false when the ciphertext does not decrypt.
  bool decrypt(const std::vector<uint8_t> &cipher, std::string &plain) const;

private:
  RsaKeyPair() = default;
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  std::string m_publicHex;
};

// The answering side: encrypts the 64-character key+IV text under a public key
// given as SPKI hex. Returns false when the key does not parse.
bool encryptForPublicKey(const std::string &publicKeyHex, const std::string &plain, std::vector<uint8_t> &cipher);

void aesCfbEncrypt(const KeyMaterial &km, const uint8_t *in, uint8_t *out, size_t n);
void aesCfbDecrypt(const KeyMaterial &km, const uint8_t *in, uint8_t *out, size_t n);

// The same cipher for many small messages: the key schedule is made once and
// every call restarts from the stored IV, without allocating. Encrypting and
// decrypting may run at the same time on two threads; each direction is used
// by one thread at a time.
class CfbCipher {
public:
  explicit CfbCipher(const KeyMaterial &km);
  ~CfbCipher();
  CfbCipher(const CfbCipher &) = delete;
  CfbCipher &operator=(const CfbCipher &) = delete;
  void encrypt(const uint8_t *in, uint8_t *out, size_t n);
  void decrypt(const uint8_t *in, uint8_t *out, size_t n);

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

std::string toHex(const uint8_t *data, size_t n);
// Strict: even length, only hexadecimal digits. False otherwise.
bool fromHex(const std::string &hex, std::vector<uint8_t> &out);
// Random bytes from the auto-seeded pool.
void randomBytes(uint8_t *out, size_t n);
// Parses "keyhex(32)ivhex(32)" into km; false when malformed.
bool parseKeyText(const std::string &text, KeyMaterial &km);

}  // namespace channelcrypto
