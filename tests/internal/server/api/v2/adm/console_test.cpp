// The console's text work without a database: "@set" lines, the parameter scan, comment
// stripping, paging while rows arrive and quoted names.
#include <gtest/gtest.h>

#include <limits>

#include "internal/server/api/v2/adm/console.h"
#include "internal/server/api/v2/adm/page_keeper.h"
#include "internal/server/api/v2/adm/prepare_params.h"
#include "internal/server/api/v2/adm/set_lines.h"
#include "internal/server/dbpg/render.h"

namespace tarvik::api::adm {
namespace {

// The one parameter a text defines, as "kind:value" ("none" when it defines none).
std::string One(const std::string& text, const std::string& name = "x") {
  auto params = ParseParams(text);
  auto it = params.find(name);
  // A parameter found under an unexpected name is reported as "other:" with that name, so that a
  // failure tells a badly cut name from a line that was not recognised.
  if (it == params.end()) return params.empty() ? "none" : "other:" + params.begin()->first;
  // The kind goes in front of the value because the characters alone are ambiguous: quoted text
  // and raw SQL are both strings, and only the prefix shows which alternative was chosen.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) return "text:" + v;
        if constexpr (std::is_same_v<T, bool>) return v ? "bool:true" : "bool:false";
        if constexpr (std::is_same_v<T, int64_t>) return "int:" + std::to_string(v);
        if constexpr (std::is_same_v<T, dbpg::NudeText>) return "raw:" + v.sql;
        return "?";
      },
      it->second.Value());
}

// A quoted value is tried first, then leading digits, then lower-case true or false, and whatever
// remains is raw SQL. The quoted form runs to the last quote on the line, which is why 'a' and 'b'
// becomes one text, and a doubled quote stays doubled.
TEST(ParseParams, TheFormsInTheirOrder) {
  struct Case {
    const char* text;
    const char* name;
    const char* want;
  } cases[] = {
      {"@set userid='abc'", "userid", "text:abc"},
      {"@set x = 5", "x", "int:5"},
      {"@set x=5", "x", "int:5"},
      {"@set x = now()", "x", "raw: now()"},
      {"@set x=now()", "x", "raw:now()"},
      {"@set x=true", "x", "bool:true"},
      {"@set x= false and more", "x", "bool:false"},
      {"@set x=TRUE", "x", "raw:TRUE"},
      {"@set x=1.5", "x", "int:1"},
      {"@set x=-5", "x", "raw:-5"},
      {"@set x=1234567890123456789012345", "x", "int:9223372036854775807"},
      {"@set a='x=y'", "a", "text:x=y"},
      {"@set q='it''s'", "q", "text:it''s"},
      {"@set q='a' and 'b' tail", "q", "text:a' and 'b"},
      {"@set q = 'spaced'", "q", "text:spaced"},
      {"@set x  =5", "x ", "int:5"},  // only one blank before "=" is dropped
      {"@set a=b=c", "a=b", "raw:c"},
      {" @set x=1", "x", "none"},
      {"@SET x=1", "x", "none"},
      {"@Set x=1", "x", "none"},
      {"@setx=1", "x", "none"},
      {"@set =1", "x", "none"},
      {"/*\n@set x=1\n@set x='later'\n*/\nselect :x", "x", "text:later"},
      {"select 1 -- @set x=1", "x", "none"},
  };
  // Digits are read as far as they go, so 1.5 gives 1, while -5 starts with a sign and stays raw;
  // a number too long for 64 bits stops at the maximum. A raw value is split at the last "=", and
  // of two lines for one name the later wins.
  for (const auto& c : cases) EXPECT_EQ(One(c.text, c.name), c.want) << c.text;
}

// The names pass through a std::set, so the result is free of duplicates and sorted by character
// code; that is why "B_1" comes before "a".
std::vector<std::string> Found(const std::string& text) {
  std::set<std::string> names;
  FindParams(text, names);
  return {names.begin(), names.end()};
}

// A parameter needs a character before its colon, and that character belongs to the match. In "
// :a,:b" the comma is used up by the first match and b is missed; with a blank after the comma
// both are found. Quotes give no protection, so '12:30' yields "30".
TEST(FindParams, ScansLeftToRightWithoutOverlap) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Found(":a first"), V{});
  EXPECT_EQ(Found("x :a first"), V{"a"});
  EXPECT_EQ(Found("select '12:30'"), V{"30"});
  EXPECT_EQ(Found("select x::int"), V{});
  EXPECT_EQ(Found(" :a,:b"), V{"a"});
  EXPECT_EQ(Found(" :a, :b"), (V{"a", "b"}));
  EXPECT_EQ(Found(" :a :a\n:B_1"), (V{"B_1", "a"}));
  EXPECT_EQ(Found("where x = ':q'"), V{"q"});
  EXPECT_EQ(Found(" :a'"), V{"a"});
}

TEST(StripComments, LinesFirstThenBlocks) {
  EXPECT_EQ(StripComments("select 1 -- note\nfrom t"), "select 1 \nfrom t");
  EXPECT_EQ(StripComments("a /* x\ny */ b /* c */ d"), "a  b  d");
  EXPECT_EQ(StripComments("a -- /* x\nb */ c"), "a \nb */ c");
  EXPECT_EQ(StripComments("a /* open"), "a /* open");
  EXPECT_EQ(StripComments("-- $resInclude"), "");
}

// "first-last/page/total" of 25 rows cut by PageKeeper.
std::string Cut(int64_t page, int64_t perPage, int rows = 25) {
  PageKeeper<std::string> k(page, perPage);
  // Next() hands out the slot for the coming row and is called for each row, also for those not
  // kept, since the total is counted from these calls.
  for (int i = 1; i <= rows; ++i) k.Next() = std::to_string(i);
  auto p = std::move(k).Finish();
  std::string span = p.rows.empty() ? "none" : p.rows.front() + "-" + p.rows.back();
  return span + "/" + std::to_string(p.currentPage) + "/" + std::to_string(p.totalRows);
}

// With 25 rows in tens, page 5 falls back to the last page and 0 or -4 to the first; 20 rows end
// exactly on page 2. No rows give page 0. A page size of 0 keeps all rows and the page number as
// asked, and the largest values must not overflow.
TEST(PageKeeper, TheRequestedPageOrTheLast) {
  EXPECT_EQ(Cut(3, 10), "21-25/3/25");
  EXPECT_EQ(Cut(5, 10), "21-25/3/25");
  EXPECT_EQ(Cut(0, 10), "1-10/1/25");
  EXPECT_EQ(Cut(-4, 10), "1-10/1/25");
  EXPECT_EQ(Cut(2, 10), "11-20/2/25");
  EXPECT_EQ(Cut(std::numeric_limits<int64_t>::max(), 10), "21-25/3/25");
  EXPECT_EQ(Cut(2, 10, 20), "11-20/2/20");
  EXPECT_EQ(Cut(1, 10, 0), "none/0/0");
  EXPECT_EQ(Cut(2, 0), "1-25/2/25");
  EXPECT_EQ(Cut(std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()), "1-25/1/25");
}

// Page 2 with three rows each is rows 4 to 6. The 94 rows that follow must not displace them,
// which a keeper that merely held the latest rows would get wrong.
TEST(PageKeeper, AnEarlyPageOfALongResult) {
  PageKeeper<std::string> k(2, 3);
  for (int i = 1; i <= 100; ++i) k.Next() = std::to_string(i);
  auto p = std::move(k).Finish();
  EXPECT_EQ(p.rows, (std::vector<std::string>{"4", "5", "6"}));
}

// Plain names are quoted as well, so letter case and reserved words need no special treatment.
TEST(QuoteIdent, DoublesInnerQuotes) {
  EXPECT_EQ(QuoteIdent("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(QuoteIdent("name"), "\"name\"");
}

}  // namespace
}  // namespace tarvik::api::adm
