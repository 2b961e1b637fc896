/*
 * Passes HTML fragments through UGC and compares the exact output, one table row for each rule.
 */
#include "pkg/htmlsanitize/htmlsanitize.h"

#include <gtest/gtest.h>

namespace tarvik::htmlsanitize {
namespace {

TEST(UGC, KeepsFormattingDropsTheRestEscapesText) {
  // Script and style go together with their content, even when never closed, while an unknown tag
  // goes alone and its text stays. A link with a refused address keeps its text and loses the
  // address; one with an accepted address gains rel="nofollow" and loses its other attributes. An
  // opening bracket that starts no complete tag is escaped as text.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain text", "plain text"},
      {"Иванов", "Иванов"},
      {"a & b < c > d \" e ' f", "a &amp; b &lt; c &gt; d &#34; e &#39; f"},
      {"&amp; &lt;", "&amp; &lt;"},  // cleaning twice changes nothing
      {"<b>bold</b> <I>it</I>", "<b>bold</b> <i>it</i>"},
      {"<p class=\"x\" onclick=\"evil()\">p</p>", "<p>p</p>"},
      {"<script>alert(1)</script>", ""},
      {"a<style>p{}</style>b", "ab"},
      {"<img src=x onerror=alert(1)>", ""},
      {"x<!-- note -->y", "xy"},
      {"<a href=\"https://example.org/?q=1\" target=_blank>l</a>",
       "<a href=\"https://example.org/?q=1\" rel=\"nofollow\">l</a>"},
      {"<a href=\"javascript:alert(1)\">l</a>", "<a>l</a>"},
      {"<a href='/docs'>l</a>", "<a href=\"/docs\" rel=\"nofollow\">l</a>"},
      {"1 < 2", "1 &lt; 2"},
      {"<b unterminated", "&lt;b unterminated"},
      {"<unknown>t</unknown>", "t"},
      {"<script>never closed", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UGC(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarvik::htmlsanitize
