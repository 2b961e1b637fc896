// Patterns in byte mode with the multiline option: named groups, groups that took no part,
// compile errors, and subjects that would run the stack out without the limits.

#include "pkg/pcre/pcre.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik::pcre {
namespace {

// The named group's text of a match of pattern on subject; "<no match>" when there is none.
std::string Group(const std::string& pattern, const std::string& subject, const std::string& name) {
  auto p = Pattern::Compile(pattern);
  EXPECT_TRUE(p) << pattern << ": " << p.error().Message();
  if (!p) return "<compile>";
  auto m = p->Exec(subject);
  EXPECT_TRUE(m) << pattern;
  if (!m || !*m) return "<no match>";
  return (*m)->Named(name);
}

TEST(Pcre, NamedGroups) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {R"(^(?<cnt>\d+))", "abc\n12", "cnt", "12"},           // multiline: ^ at any line start
      {R"(^(?<cnt>\d+))", "abc\n12", "desc", ""},            // no such group
      {R"((?<a>x)|(?<b>y))", "y", "a", ""},                  // took no part
      {R"((?<a>x)|(?<b>y))", "y", "b", "y"},
      {R"((?<a>x)?(?<b>z))", "z", "a", ""},                  // unset before a set group
      {R"((?J)(?<n>a)|(?<n>b))", "b", "n", "b"},             // one name, two groups
      {R"((?<code>\d{3})-(?<idn>\w+)$)", "x 123-ab9", "idn", "ab9"},
      {"(?<w>\xD0\x9A\xD0\xB3)", "5 \xD0\x9A\xD0\xB3", "w", "\xD0\x9A\xD0\xB3"},  // bytes, not characters
      {R"(^(?<cnt>\d+))", "abc", "cnt", "<no match>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Group(c.pattern, c.subject, c.name), c.want) << c.pattern << " on " << c.subject;
}

TEST(Pcre, PatternsThatDoNotCompile) {
  for (std::string pattern : {std::string("("), std::string("a{2,1}"), std::string("(?<n>a"), std::string("a\0b", 3)}) {
    auto p = Pattern::Compile(pattern);
    EXPECT_FALSE(p) << pattern;
  }
  auto p = Pattern::Compile("(");
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().Message().find("offset"), std::string::npos) << p.error().Message();
}

TEST(Pcre, DeepBacktrackingIsAnErrorNotACrash) {
  std::string subject;
  for (int i = 0; i < 50000; ++i) subject += "ab";
  auto p = Pattern::Compile("(a|b)*c");
  ASSERT_TRUE(p);
  auto m = p->Exec(subject);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().Message().find("limit"), std::string::npos) << m.error().Message();
  // The same pattern on a short subject still decides.
  auto shortMatch = p->Exec("ababc");
  ASSERT_TRUE(shortMatch);
  EXPECT_TRUE(shortMatch->has_value());
  // Catastrophic backtracking stops at the step limit.
  auto nested = Pattern::Compile("^(a+)+$");
  ASSERT_TRUE(nested);
  auto slow = nested->Exec(std::string(40, 'a') + "b");
  EXPECT_FALSE(slow);
}

}  // namespace
}  // namespace tarvik::pcre
