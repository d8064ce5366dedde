/*
 * Wraps Crypto++ for a key exchange and the data encryption that follows it. One side publishes
 * the hex public key of an RsaKeyPair, the other passes it to encryptForPublicKey() with a key
 * text, and decrypt() followed by parseKeyText() turns the answer into a KeyMaterial. That object
 * then feeds either the one-shot AES functions or a CfbCipher. Binary values travel as hex, and
 * parsing failures come back as false or nullptr.
 */
#include "core/ChannelCrypto.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace channelcrypto {

namespace {
// AutoSeededRandomPool is not safe for concurrent use; one per thread.
CryptoPP::AutoSeededRandomPool &rng() {
  thread_local CryptoPP::AutoSeededRandomPool pool;
  return pool;
}
}  // namespace

KeyMaterial::~KeyMaterial() {
  // Wipe the channel secrets when they go.
  volatile uint8_t *p = key;
  // Writing through a volatile pointer keeps the compiler from dropping stores to an object that
  // is about to vanish.
  for (size_t i = 0; i < sizeof(key); ++i) p[i] = 0;
  std::fill(keyHex.begin(), keyHex.end(), '\0');
}

struct RsaKeyPair::Impl {
  CryptoPP::RSA::PrivateKey priv;
};

RsaKeyPair::~RsaKeyPair() = default;

std::unique_ptr<RsaKeyPair> RsaKeyPair::generate() {
  std::unique_ptr<RsaKeyPair> kp(new RsaKeyPair());
  kp->m_impl = std::make_unique<Impl>();
  CryptoPP::InvertibleRSAFunction params;
  params.Initialize(rng(), 1024, CryptoPP::Integer(17));
  kp->m_impl->priv = CryptoPP::RSA::PrivateKey(params);
  CryptoPP::RSA::PublicKey pub(params);
  std::string der;
  CryptoPP::StringSink sink(der);
  pub.DEREncode(sink);
  // With a 1024-bit modulus and exponent 17 the DER takes 160 bytes, which gives 320 hex
  // characters. The peer's fixed-size read in answerKeyExchange() depends on that length.
  kp->m_publicHex = toHex(reinterpret_cast<const uint8_t *>(der.data()), der.size());
  return kp;
}

std::unique_ptr<RsaKeyPair> RsaKeyPair::fromPrivateKeyHex(const std::string &pkcs8Hex) {
  std::vector<uint8_t> der;
  // An empty string passes fromHex() as zero bytes, hence the separate test.
  if (!fromHex(pkcs8Hex, der) || der.empty()) return nullptr;
  std::unique_ptr<RsaKeyPair> kp(new RsaKeyPair());
  kp->m_impl = std::make_unique<Impl>();
  bool ok = false;
  try {
    CryptoPP::ArraySource source(der.data(), der.size(), true);
    kp->m_impl->priv.BERDecode(source);
    // Decoding only shows that the structure parses; Validate() also checks the numbers of the
    // key.
    ok = kp->m_impl->priv.Validate(rng(), 1);
    if (ok) {
      CryptoPP::RSA::PublicKey pub(kp->m_impl->priv);
      std::string spki;
      CryptoPP::StringSink sink(spki);
      pub.DEREncode(sink);
      kp->m_publicHex = toHex(reinterpret_cast<const uint8_t *>(spki.data()), spki.size());
    }
  } catch (const CryptoPP::Exception &) {
    ok = false;
  }
  // The catch block falls through to here, so the decoded private key is wiped on success and on
  // failure alike.
  std::fill(der.begin(), der.end(), 0);
  if (!ok) return nullptr;
  return kp;
}

bool RsaKeyPair::decrypt(const std::vector<uint8_t> &cipher, std::string &plain) const {
  try {
    CryptoPP::RSAES_OAEP_SHA_Decryptor dec(m_impl->priv);
    // RSA ciphertext is as long as the modulus, 128 bytes for a 1024-bit key, and any other size
    // is refused before decryption.
    if (cipher.size() != dec.FixedCiphertextLength()) return false;
    std::vector<uint8_t> out(dec.MaxPlaintextLength(cipher.size()));
    CryptoPP::DecodingResult r = dec.Decrypt(rng(), cipher.data(), cipher.size(), out.data());
    if (!r.isValidCoding) return false;
    plain.assign(reinterpret_cast<const char *>(out.data()), r.messageLength);
    return true;
  } catch (const CryptoPP::Exception &) {
    return false;
  }
}

bool encryptForPublicKey(const std::string &publicKeyHex, const std::string &plain, std::vector<uint8_t> &cipher) {
  std::vector<uint8_t> der;
  if (!fromHex(publicKeyHex, der)) return false;
  try {
    CryptoPP::RSA::PublicKey pub;
    CryptoPP::ArraySource src(der.data(), der.size(), true);
    pub.BERDecode(src);
    CryptoPP::RSAES_OAEP_SHA_Encryptor enc(pub);
    // OAEP with SHA-1 takes 42 bytes of the block: a 1024-bit key leaves 128 - 42 = 86, enough for
    // the 64-character key text.
    if (plain.size() > enc.FixedMaxPlaintextLength()) return false;
    cipher.resize(enc.CiphertextLength(plain.size()));
    enc.Encrypt(rng(), reinterpret_cast<const uint8_t *>(plain.data()), plain.size(), cipher.data());
    return true;
  } catch (const CryptoPP::Exception &) {
    return false;
  }
}

void aesCfbEncrypt(const KeyMaterial &km, const uint8_t *in, uint8_t *out, size_t n) {
  // The cipher object lives for one call, so each call begins at km.iv. Two calls of 10 bytes give
  // other output than one call of 20, and the decrypting side must therefore cut the data at the
  // same places.
  CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption enc(km.key, sizeof(km.key), km.iv);
  enc.ProcessData(out, in, n);
}

void aesCfbDecrypt(const KeyMaterial &km, const uint8_t *in, uint8_t *out, size_t n) {
  CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption dec(km.key, sizeof(km.key), km.iv);
  dec.ProcessData(out, in, n);
}

struct CfbCipher::Impl {
  CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption enc;
  CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption dec;
  // Kept apart because the feedback register inside each cipher moves on with the data, while
  // every call has to begin from the original IV.
  uint8_t iv[16];
};

CfbCipher::CfbCipher(const KeyMaterial &km) : m_impl(std::make_unique<Impl>()) {
  m_impl->enc.SetKeyWithIV(km.key, sizeof(km.key), km.iv);
  m_impl->dec.SetKeyWithIV(km.key, sizeof(km.key), km.iv);
  memcpy(m_impl->iv, km.iv, sizeof(km.iv));
}

CfbCipher::~CfbCipher() = default;

void CfbCipher::encrypt(const uint8_t *in, uint8_t *out, size_t n) {
  // Resets the feedback register but keeps the key schedule, so the result equals that of
  // aesCfbEncrypt() on the same bytes.
  m_impl->enc.Resynchronize(m_impl->iv, sizeof(m_impl->iv));
  m_impl->enc.ProcessData(out, in, n);
}

void CfbCipher::decrypt(const uint8_t *in, uint8_t *out, size_t n) {
  m_impl->dec.Resynchronize(m_impl->iv, sizeof(m_impl->iv));
  m_impl->dec.ProcessData(out, in, n);
}

std::string toHex(const uint8_t *data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    // The high half comes first: 0xA7 becomes "a7".
    s[2 * i] = digits[data[i] >> 4];
    s[2 * i + 1] = digits[data[i] & 15];
  }
  return s;
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool fromHex(const std::string &hex, std::vector<uint8_t> &out) {
  if (hex.size() % 2 != 0) return false;
  out.resize(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    // By now out is resized and perhaps partly filled, so its content counts only when the result
    // is true.
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

void randomBytes(uint8_t *out, size_t n) { rng().GenerateBlock(out, n); }

bool parseKeyText(const std::string &text, KeyMaterial &km) {
  if (text.size() != 64) return false;
  std::vector<uint8_t> k, v;
  // Characters 0 to 31 are the key and 32 to 63 the IV. Both halves are decoded before km is
  // touched, so a malformed text leaves the old values in place.
  if (!fromHex(text.substr(0, 32), k) || !fromHex(text.substr(32, 32), v)) return false;
  memcpy(km.key, k.data(), 16);
  memcpy(km.iv, v.data(), 16);
  km.keyHex = text.substr(0, 32);
  km.ivHex = text.substr(32, 32);
  std::fill(k.begin(), k.end(), 0);
  return true;
}

}  // namespace channelcrypto
