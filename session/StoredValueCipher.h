#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// A deciphered stored value: 16 bytes and a terminating zero. The bytes are
// wiped when the object goes.
class StoredValue {
public:
  StoredValue() { m_bytes.fill(0); }
  ~StoredValue() { wipe(); }
  StoredValue(const StoredValue &) = delete;
  StoredValue &operator=(const StoredValue &) = delete;
  StoredValue(StoredValue &&other) noexcept;
  StoredValue &operator=(StoredValue &&other) noexcept;

  uint8_t *data() { return m_bytes.data(); }
  const uint8_t *data() const { return m_bytes.data(); }
  static constexpr size_t size() { return 17; }
  // The bytes as a text ending at the first zero byte (at most 16 bytes).
  std::string text() const;
  void wipe();

private:
  std::array<uint8_t, 17> m_bytes;
};

// The suite's installer writes some values ("UseNmsAddr", "ProxyPW")
// DES-enciphered: two independent 8-byte ECB blocks under a fixed key whose
// bits are taken least significant bit first within each key byte (the bit
// order of the VNC authentication DES routine). The key is the setting
// "StoredValueKey" (16 hexadecimal digits), else the built-in key.
//
// Deciphers the first 16 bytes of input; a shorter input is padded with zeros.
StoredValue storedValueCipher(const uint8_t *input, size_t length);
// The inverse, for the installer side and the test peers: the text (at most
// 16 bytes used, zero-padded) enciphered into 16 bytes.
std::array<uint8_t, 16> storedValueEncipher(const std::string &text);

// The key in effect (the setting when it is 16 valid hex digits, else the
// built-in one), as written in the setting: byte order as given.
std::array<uint8_t, 8> storedValueKey();
std::array<uint8_t, 8> builtInStoredValueKey();
