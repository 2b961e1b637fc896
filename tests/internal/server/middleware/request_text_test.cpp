/*
 * Checks the short text form of a request: its first line and the headers that help to locate it,
 * with credentials left out.
 */
#include "internal/server/middleware/request_text.h"

#include <gtest/gtest.h>

namespace tarvik::middleware {
namespace {

// Authorization, Cookie and User-Agent are dropped. The others keep their order and spelling:
// "referer" is recognised in lower case and written back that way. Lines end in CRLF and a blank
// line closes the text, as in a request head.
TEST(RequestText, KeepsOnlyLocatingHeaders) {
  std::string text = RequestText("POST /api/v2/auth/login HTTP/1.1", {
                                                                         {"Host", "shop.example.org"},
                                                                         {"Authorization", "Bearer secret"},
                                                                         {"Cookie", "refresh_token=abc"},
                                                                         {"referer", "https://x/"},
                                                                         {"X-Tarvik-Request-Id", "id-1"},
                                                                         {"X-Forwarded-For", "1.2.3.4"},
                                                                         {"User-Agent", "curl"},
                                                                     });
  EXPECT_EQ(text,
            "POST /api/v2/auth/login HTTP/1.1\r\nHost: shop.example.org\r\nreferer: https://x/\r\n"
            "X-Tarvik-Request-Id: id-1\r\nX-Forwarded-For: 1.2.3.4\r\n\r\n");
  // Already implied by the comparison above, but these two name the real danger if the expected
  // text is ever edited.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("refresh_token"), std::string::npos);
}

}  // namespace
}  // namespace tarvik::middleware
