/*
 * Writes headers into a Context and reads the answer's header list back, without a server. A name
 * or value that could end the header line early must leave the list without that header, while
 * headers set before under other names stay.
 */
#include <gtest/gtest.h>

#include <string>

#include "pkg/httpserver/context.h"

namespace tarvik::httpserver {
namespace {

// Writes the pair through both SetHeader and AddHeader, so one case covers both ways in, after a
// valid header that must survive.
std::vector<Header> AnswerHeaders(const std::string& name, const std::string& value) {
  Context c(Request{}, std::stop_token{});
  c.SetHeader("X-Before", "kept");
  c.SetHeader(name, value);
  c.AddHeader(name, value);
  return c.AnswerState().headers;
}

TEST(ContextHeaders, AValueOrNameThatWouldBreakTheLineIsLeftOut) {
  // The length given with "a\0b" keeps the bytes from the NUL on; without it the string would be
  // just "a".
  struct Case {
    std::string name, value;
    bool written;
  } cases[] = {
      {"X-Tarvik-Download", "open", true},
      {"Content-Disposition", "attachment; filename*=UTF-8''%D0%A1.pdf", true},
      {"X-Tarvik-Download", "open\r\nX-Injected: 1", false},
      {"X-Tarvik-Download", "open\nX-Injected: 1", false},
      {"X-Tarvik-Download", "open\rX", false},
      {"X-Tarvik-Download", std::string("a\0b", 3), false},
      {"X-Injected: 1\r\nX-Tarvik-Download", "open", false},
      {"X:Y", "open", false},
  };
  for (const auto& c : cases) {
    auto headers = AnswerHeaders(c.name, c.value);
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers.front(), Header("X-Before", "kept"));
    // An accepted pair is there twice beside X-Before, which makes three; a refused one leaves
    // X-Before alone.
    EXPECT_EQ(headers.size(), c.written ? 3u : 1u) << c.name << " " << c.value;
    for (size_t i = 1; i < headers.size(); ++i) EXPECT_EQ(headers[i], Header(c.name, c.value));
  }
}

TEST(ContextHeaders, ARefusedValueStillReplacesTheHeaderItWouldHaveSet) {
  Context c(Request{}, std::stop_token{});
  // The refused second value takes the 0 away as well, so no outdated value goes out in its place.
  c.SetHeader("X-Tarvik-Download", "0");
  c.SetHeader("X-Tarvik-Download", "1\r\nX-Injected: 1");
  EXPECT_TRUE(c.AnswerState().headers.empty());
}

}  // namespace
}  // namespace tarvik::httpserver
