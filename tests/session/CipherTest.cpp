#include <gtest/gtest.h>

#include "session/MachineSettings.h"
#include "session/StoredValueCipher.h"
#include "tests/session/SessionTestSupport.h"

namespace {

std::vector<uint8_t> hex(const std::string &text) { return *MachineSettings::parseHex(text); }

}  // namespace

// Ciphertexts made with OpenSSL's DES (an implementation independent of the
// one the program uses) under the built-in key with every byte mirrored:
//   printf 'qrn.varel.test\0\0' | openssl enc -des-ecb -K 5ae8c371942b860d -nopad
TEST(StoredValueCipher, DecipherMatchesAnIndependentDes) {
  setSettingsText("");
  struct Case {
    const char *cipher;
    const char *clear;
  } cases[] = {
      {"743e7716052e19f1137cf5c53989b1ec", "qrn.varel.test"},
      {"79af1b24e112363e5780dc6ad31fd166", "proxy-pw"},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> in = hex(c.cipher);
    StoredValue out = storedValueCipher(in.data(), in.size());
    EXPECT_EQ(out.text(), c.clear);
    EXPECT_EQ(out.data()[16], 0) << "terminated";
    auto again = storedValueEncipher(c.clear);
    EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.end()), in);
  }
}

// The FIPS 46 worked example (key 133457799BBCDFF1, 0123456789ABCDEF ->
// 85E813540F0AB405) holds once the key bytes are mirrored, because the key
// bits are taken least significant bit first.
TEST(StoredValueCipher, KeyBitsAreTakenLeastSignificantFirst) {
  setSettingsText("StoredValueKey=C82CEA9ED93DFB8F\n");
  std::vector<uint8_t> in = hex("85E813540F0AB405" "85E813540F0AB405");
  StoredValue out = storedValueCipher(in.data(), in.size());
  std::vector<uint8_t> expected = hex("0123456789ABCDEF" "0123456789ABCDEF");
  EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + 16), expected) << "two independent ECB blocks";

  // The same key without mirroring must not decipher it.
  setSettingsText("StoredValueKey=133457799BBCDFF1\n");
  StoredValue wrong = storedValueCipher(in.data(), in.size());
  EXPECT_NE(std::vector<uint8_t>(wrong.data(), wrong.data() + 16), expected);
}

TEST(StoredValueCipher, BadKeySettingFallsBackAndShortInputIsPadded) {
  setSettingsText("StoredValueKey=not-a-key\n");
  auto key = storedValueKey();
  EXPECT_EQ(key, builtInStoredValueKey());

  auto full = storedValueEncipher("abc");
  StoredValue a = storedValueCipher(full.data(), 8);  // second block missing: zeros
  EXPECT_EQ(a.text().substr(0, 3), "abc");
  StoredValue none = storedValueCipher(nullptr, 0);
  EXPECT_EQ(none.data()[16], 0);

  StoredValue moved = std::move(a);
  EXPECT_EQ(moved.text().substr(0, 3), "abc");
  EXPECT_EQ(a.text(), "") << "the source of a move is wiped";
  moved.wipe();
  for (size_t i = 0; i < StoredValue::size(); ++i) EXPECT_EQ(moved.data()[i], 0);
}
