/*
 * Checks that template filling makes a single pass: known names are replaced wherever they occur,
 * unknown or unclosed placeholders stay as written, and inserted text is not scanned again.
 */
#include <gtest/gtest.h>

#include "pkg/unicorn/unicorn.h"

namespace tarvik::unicorn {
namespace {

TEST(String, FillsEveryPlaceholderOnce) {
  // In "{{.{{.b}}" the first opening stays as text and the inner placeholder is still filled,
  // giving "{{.x".
  struct Case {
    const char* tmpl;
    const char* out;
  } cases[] = {
      {"set version={{.version}}, again {{.version}};", "set version=42, again 42;"},
      {"{{.unknown}} and {{.version}}", "{{.unknown}} and 42"},
      {"{{.a}}{{.b}}", "{{.b}}x"},  // what a value inserts is never filled
      {"{{.{{.b}}", "{{.x"},
      {"open {{.version", "open {{.version"},
      {"{{.n}}/{{.u}}", "-7/18446744073709551615"},
      {"", ""},
  };
  const std::map<std::string, Value, std::less<>> values{
      {"version", std::string("42")}, {"a", std::string("{{.b}}")}, {"b", std::string("x")},
      {"n", int64_t(-7)}, {"u", UINT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(String(c.tmpl, values), c.out) << c.tmpl;
}

}  // namespace
}  // namespace tarvik::unicorn
