/*
 * Pins the unpadded base64url codec from both directions: bytes must encode to one exact text,
 * that text must decode back to the same bytes, and the other spellings tried here are refused
 * rather than repaired.
 */
#include "pkg/tukan/base64url.h"

#include <gtest/gtest.h>

namespace tarvik::tukan {
namespace {

TEST(Base64Url, EncodesWithoutPaddingAndReadsBack) {
  struct Case {
    // A string rather than a char pointer, so that the last row can hold a leading NUL by giving
    // its length, 2, explicitly.
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"},
      {"\xfb\xff\xbf", "-_-_"}, {std::string("\0\x01", 2), "AAE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64UrlEncode(c.bytes), c.text);
    auto back = Base64UrlDecode(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.bytes);
  }
}

TEST(Base64Url, RefusesTextsThatAreNotTheOneEncoding) {
  // Padding, the standard alphabet, a lone trailing character and set trailing bits.
  for (const char* text : {"Zg==", "Zm9v+/", "+w", "Zm9vY", "Zh", "Zm9", "Zm:v"}) {
    // Zh differs from Zg, the encoding of "f", just in the low four bits of its last character,
    // which belong to no byte.
    EXPECT_FALSE(Base64UrlDecode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace tarvik::tukan
