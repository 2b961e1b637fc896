// Patterns in byte mode with the multiline option: named groups, groups that took no part,
// compile errors, long scans that need deep backtracking, and crafted ones held by the limits.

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

// A scan of a few kilobytes read by a group repeated once a character: thousands of
// backtracking points, which a recursion limit sized to a coroutine's stack refused.
std::string LongScan(size_t size) {
  std::string desc;
  while (desc.size() < size) desc += "Code 0104650021234567 lot 21ABC ";
  desc.resize(size);
  return desc + ";42";
}

TEST(Pcre, LongScansSplitIntoTheirGroups) {
  auto p = Pattern::Compile(R"(^(?<desc>(?:\w|\s)+);(?<cnt>\d+))");
  ASSERT_TRUE(p);
  for (size_t size : {900u, 1500u, 2300u, 8000u}) {
    const std::string scan = LongScan(size);
    auto m = p->Exec(scan);
    ASSERT_TRUE(m) << size << ": " << m.error().Message();
    ASSERT_TRUE(m->has_value()) << size;
    EXPECT_EQ((*m)->Named("desc"), scan.substr(0, size)) << size;
    EXPECT_EQ((*m)->Named("cnt"), "42") << size;
  }
}

TEST(Pcre, DeepBacktrackingIsAnErrorNotACrash) {
  std::string subject;
  for (int i = 0; i < 50000; ++i) subject += "ab";
  auto p = Pattern::Compile("(a|b)*c");
  ASSERT_TRUE(p);
  // No "c" anywhere: decided without backtracking.
  auto none = p->Exec(subject);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(none->has_value());
  // A "c" past the end of every repetition: each start backtracks over the whole subject, and
  // the match gives up at the step limit.
  auto m = p->Exec(subject + " c");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(), "pcre: match limit reached");
  // Deep state on the heap: a long subject with a repetition that keeps a backtracking point a
  // character is held to the heap limit.
  auto heap = Pattern::Compile("^(?:(a)|b)*$");
  ASSERT_TRUE(heap);
  auto huge = heap->Exec(std::string(4 * 1024 * 1024, 'a'));
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().Message().find("limit reached"), std::string::npos) << huge.error().Message();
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
