/*
 * Checks how text typed by a user is cleaned: tags vanish and the text between them stays, except
 * that scripts, styles and comments go with their content.
 */
#include "internal/server/api/v2/auth/login_sanitize.h"

#include <gtest/gtest.h>

namespace tarvik::api::auth {
namespace {

TEST(SanitizeUserText, MarkupGoesTextStays) {
  // Special characters left over are escaped, an existing &amp; is not escaped twice, and an
  // unfinished tag is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"ivanov", "ivanov"},
      {"Иванов И.И.", "Иванов И.И."},
      {"<b>ivanov</b>", "ivanov"},
      {"<b></b>", ""},
      {"a<script>alert(1)</script>b", "ab"},
      {"a<STYLE>x{}</style>b", "ab"},
      {"a<!-- note -->b", "ab"},
      {"x < y & z > w", "x &lt; y &amp; z &gt; w"},
      {"Tom & Jerry&amp;co", "Tom &amp; Jerry&amp;co"},
      {"it's \"q\"", "it&#39;s &#34;q&#34;"},
      {"<img src=x onerror=alert(1)>ok", "ok"},
      {"ok<b", "ok"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SanitizeUserText(in), want) << in;
}

}  // namespace
}  // namespace tarvik::api::auth
