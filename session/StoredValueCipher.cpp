/*
 * Enciphers and deciphers 16-byte values with DES, asking for the key anew on each call. Both
 * directions take it through fipsKey, so they undo each other only while storedValueKey returns
 * the same key. The local key and block buffers are wiped before returning, and the deciphered
 * bytes travel in a move-only StoredValue that clears itself.
 */
#include "session/StoredValueCipher.h"

#include <crypto++/des.h>

#include <cstring>

#include "session/MachineSettings.h"
#include "base/log/AppLog.h"

namespace {

// The key the installer uses.
constexpr std::array<uint8_t, 8> kBuiltInKey = {0x5A, 0x17, 0xC3, 0x8E, 0x29, 0xD4, 0x61, 0xB0};

// Bit i moves to bit 7 - i: 0x06 becomes 0x60.
uint8_t reverseBits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) r = static_cast<uint8_t>(r | (0x80u >> i));
  return r;
}

// The FIPS form of the key: each byte mirrored, so that the routine, which
// takes bits most significant first, sees them least significant first.
std::array<uint8_t, 8> fipsKey() {
  std::array<uint8_t, 8> k = storedValueKey();
  for (uint8_t &b : k) b = reverseBits(b);
  return k;
}

// The volatile writes keep the compiler from dropping them as stores to memory that is about to
// die.
void secureWipe(void *p, size_t n) {
  volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
  while (n--) *v++ = 0;
}

}  // namespace

StoredValue::StoredValue(StoredValue &&other) noexcept {
  m_bytes = other.m_bytes;
  // The array is held inside the object, so a move is a copy; wiping the source keeps the value
  // from staying in both.
  other.wipe();
}

StoredValue &StoredValue::operator=(StoredValue &&other) noexcept {
  // Without this test a self-move would wipe the value it is meant to keep.
  if (this != &other) {
    m_bytes = other.m_bytes;
    other.wipe();
  }
  return *this;
}

std::string StoredValue::text() const {
  size_t n = 0;
  while (n < 16 && m_bytes[n] != 0) ++n;
  return std::string(reinterpret_cast<const char *>(m_bytes.data()), n);
}

void StoredValue::wipe() { secureWipe(m_bytes.data(), m_bytes.size()); }

std::array<uint8_t, 8> builtInStoredValueKey() { return kBuiltInKey; }

std::array<uint8_t, 8> storedValueKey() {
  auto raw = MachineSettings::readRaw("StoredValueKey");
  // An absent or empty setting falls through to the built-in key without a log line; a malformed
  // one is logged first.
  if (raw && !raw->empty()) {
    auto bytes = MachineSettings::parseHex(*raw);
    if (bytes && bytes->size() == 8) {
      std::array<uint8_t, 8> k;
      std::memcpy(k.data(), bytes->data(), 8);
      secureWipe(bytes->data(), bytes->size());
      return k;
    }
    writeAppLog("[Settings] StoredValueKey is not 16 hexadecimal digits; the built-in key is used");
  }
  return kBuiltInKey;
}

StoredValue storedValueCipher(const uint8_t *input, size_t length) {
  uint8_t block[16] = {0};
  // A null input leaves the block zero and is still deciphered, so the result is the decipherment
  // of 16 zero bytes, not an empty value.
  if (input != nullptr) std::memcpy(block, input, length < 16 ? length : 16);
  std::array<uint8_t, 8> key = fipsKey();
  CryptoPP::DES::Decryption des(key.data(), key.size());
  StoredValue out;
  des.ProcessBlock(block, out.data());
  des.ProcessBlock(block + 8, out.data() + 8);
  out.data()[16] = 0;
  secureWipe(key.data(), key.size());
  secureWipe(block, sizeof(block));
  return out;
}

std::array<uint8_t, 16> storedValueEncipher(const std::string &text) {
  uint8_t block[16] = {0};
  // Text past 16 bytes is dropped, and text of exactly 16 leaves no zero byte in the block.
  std::memcpy(block, text.data(), text.size() < 16 ? text.size() : 16);
  std::array<uint8_t, 8> key = fipsKey();
  CryptoPP::DES::Encryption des(key.data(), key.size());
  std::array<uint8_t, 16> out;
  des.ProcessBlock(block, out.data());
  des.ProcessBlock(block + 8, out.data() + 8);
  secureWipe(key.data(), key.size());
  secureWipe(block, sizeof(block));
  return out;
}
