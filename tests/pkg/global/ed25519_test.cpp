/*
 * Checks Ed25519 signature verification with a published test vector, then with inputs that differ
 * from it slightly. The key is parsed from hex by the code under test, while the signature is
 * decoded by the local FromHex.
 */
#include <gtest/gtest.h>

#include "pkg/global/ed25519.h"

namespace tarvik::global {
namespace {

// Turns each pair of digits into one byte; a single digit left at the end is ignored.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// RFC 8032, section 7.1, TEST 2.
constexpr std::string_view kKey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
// 128 hex digits, which decode to the 64 bytes of a signature.
constexpr std::string_view kSignature =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";

TEST(Ed25519, VerifiesTheRfcVectorAndNothingElse) {
  auto key = ParseEd25519PublicKey(kKey);
  ASSERT_TRUE(key) << key.error().Message();
  const std::string message = "\x72";
  const std::string signature = FromHex(kSignature);
  EXPECT_TRUE(Ed25519Verify(*key, message, signature));

  // From here each check changes one input and keeps the others: one signature bit, the message,
  // the signature length, one key bit.
  std::string flipped = signature;
  flipped[10] ^= 0x04;
  EXPECT_FALSE(Ed25519Verify(*key, message, flipped));
  EXPECT_FALSE(Ed25519Verify(*key, "\x73", signature));
  EXPECT_FALSE(Ed25519Verify(*key, message, signature.substr(0, 63)));
  auto otherKey = *key;
  otherKey[0] ^= 0x01;
  EXPECT_FALSE(Ed25519Verify(otherKey, message, signature));
}

TEST(Ed25519, ParsesOnlySixtyFourHexDigits) {
  std::string upper(kKey);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(*ParseEd25519PublicKey(upper), *ParseEd25519PublicKey(kKey));
  // Too short by one byte, empty, and the right length with two characters that are not hex.
  for (std::string_view bad : {kKey.substr(0, 62), std::string_view(""),
                               std::string_view("zz4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c")}) {
    EXPECT_FALSE(ParseEd25519PublicKey(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarvik::global
