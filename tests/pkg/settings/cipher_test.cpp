#include <gtest/gtest.h>

#include <cstdlib>

#include "pkg/global/cipher.h"

namespace tarvik::global {
namespace {

TEST(Cipher, SealsUnderFreshNonceAndOpensBack) {
  auto a = Encrypt("s3cret 'quoted' \\", "pass");
  auto b = Encrypt("s3cret 'quoted' \\", "pass");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);  // a fresh nonce each time
  auto plain = Decrypt(*a, "pass");
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain, "s3cret 'quoted' \\");
}

TEST(Cipher, EmptyTextIsTwentyEightBytes) {
  auto sealed = Encrypt("", "pass");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 40u);  // base64 of 12 + 0 + 16 bytes
  EXPECT_EQ(Decrypt(*sealed, "pass").value(), "");
}

TEST(Cipher, RefusesWhatItDidNotSeal) {
  auto sealed = Encrypt("x", "pass");
  ASSERT_TRUE(sealed);
  struct Case { std::string input, passphrase, error; };
  for (const auto& c : std::vector<Case>{
           {*sealed, "other", "cipher: message authentication failed"},
           {"secret", "pass", "illegal base64 data at input byte 4"},
           {"pa$$", "pass", "illegal base64 data at input byte 2"},
           {"cGFzc3dvcmQ=", "pass", "ciphertext too short"},
       }) {
    auto r = Decrypt(c.input, c.passphrase);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().Message(), c.error) << c.input;
    EXPECT_EQ(r.error().Message().find(c.input), std::string::npos);
  }
}

// The key is the hex MD5 of the passphrase as bytes: a value sealed by an independent AES-GCM
// implementation with that key opens here.
TEST(Cipher, ReadsValuesOfTheKnownKeyForm) {
  // nonce 000102030405060708090a0b, key md5hex("Wq3!vRb8Lk0pTz5mYc2E"), text "hello"
  EXPECT_EQ(Decrypt("AAECAwQFBgcICQoL7P9xt2Qc7mz4s1zF3k6fcRxTqyYG", "Wq3!vRb8Lk0pTz5mYc2E").value(), "hello");
}

TEST(Cipher, PassphraseFromEnvironmentWhenSet) {
  ::unsetenv("TARVIK_CONFIG_PASSPHRASE");
  EXPECT_EQ(ConfigPassphrase(), "Wq3!vRb8Lk0pTz5mYc2E");
  ::setenv("TARVIK_CONFIG_PASSPHRASE", "", 1);
  EXPECT_EQ(ConfigPassphrase(), "Wq3!vRb8Lk0pTz5mYc2E");
  ::setenv("TARVIK_CONFIG_PASSPHRASE", "mine", 1);
  EXPECT_EQ(ConfigPassphrase(), "mine");
  ::unsetenv("TARVIK_CONFIG_PASSPHRASE");
}

}  // namespace
}  // namespace tarvik::global
