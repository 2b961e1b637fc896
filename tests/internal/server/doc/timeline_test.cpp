// The pieces of the timeline and the scanner that need no database: the stages' decoding, the
// value list's filter, sort and text splicing, and the scan value.

#include <gtest/gtest.h>

#include "internal/server/doc/scanner.h"
#include "internal/server/doc/timeline.h"
#include "pkg/global/json.h"
#include "pkg/global/text.h"

namespace tarvik::doc {
namespace {

// Checks the pure functions behind the timeline and the scanner by comparing exact texts, without
// a server. Decoding is lenient per field: a value of the wrong type is dropped or becomes empty,
// and a null stage still yields one with empty texts, while a text that is not a JSON list gives
// null. The filter and the sort produce the fragments that SpliceFragments then puts into the
// statement.
TEST(Timeline, StagesDecodeLeniently) {
  struct Case {
    std::optional<std::string> text;
    const char* want;
  };
  const Case cases[] = {
      {std::nullopt, "null"},
      {"{", "null"},
      {R"({"id":"1"})", "null"},
      {"[]", "[]"},
      {R"([{"id":"1","title":"t","value":"","status":"2","info":"","x":1}])", R"([{"id":"1","title":"t","value":""}])"},
      {R"([{"id":"2","title":"t","value":"v","value_id":"9","datetime":"01.02.2024","status":3,"access":true,"info":"i","tooltip":"p"}])",
       R"([{"id":"2","title":"t","value":"v","value_id":"9","datetime":"01.02.2024","status":3,"access":true,"info":"i","tooltip":"p"}])"},
      {R"([{"id":5,"title":"t","access":"yes"},null])", R"([{"id":"","title":"t","value":""},{"id":"","title":"","value":""}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimelineResultJson(c.text), c.want) << c.text.value_or("<none>");
}

// Returns a list even when decoding fails, with the failure already reported, because a fatal
// assertion cannot be used in a function with a result.
common::SelectionList List(const std::string& json) {
  auto list = global::DecodeRecordStrict<common::SelectionList>(json);
  EXPECT_TRUE(list) << json;
  return list ? std::move(*list) : common::SelectionList{};
}

// The general filter takes the first parameter and the columns follow, here a"b ahead of name
// although the JSON has them the other way round. "=ПуСтО" becomes a test for NULL or empty and
// binds nothing, hence two parameters for three conditions.
TEST(Timeline, FilterBindsPatternsAndQuotesNames) {
  auto f = TimelineListFilter(List(R"({"filter":"ab*c","customFilter":{"name":"=ПуСтО","a\"b":"x*"}})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->where,
            R"( where 1 = 1 and exists (select from unnest(id_) as tl(v) where tl.v::text ilike :__tl1))"
            R"( and "a""b"::text ilike :__tl2 and ("name"::text is null or "name"::text = ''))");
  ASSERT_EQ(f->params.size(), 2u);
  // Each * becomes %, and the whole is put between two more, so "ab*c" gives %ab%c% and "x*" ends
  // in a double %.
  EXPECT_EQ(std::get<std::string>(f->params.at("__tl1").Value()), "%ab%c%");
  EXPECT_EQ(std::get<std::string>(f->params.at("__tl2").Value()), "%x%%");
  EXPECT_EQ(TimelineListFilter(List("{}"))->where, " where 1 = 1");
  common::SelectionList withNul;
  // The length is given because a plain literal would end at the NUL byte.
  withNul.CustomFilter[std::string("a\0b", 3)] = "x";
  EXPECT_FALSE(TimelineListFilter(withNul));
}

// SQL counts columns from 1 and the keys from 0, so c3 sorts by 4. "c1c0" is read as 10 and gives
// 11. A key with no number sorts by 1, and so does the largest 64-bit number, which has no room
// for the added one.
TEST(Timeline, SortByColumnNumber) {
  struct Case {
    const char* sortBy;
    bool desc;
    const char* want;
    const char* sortByAfter;
  };
  const Case cases[] = {
      {"c3", false, "4 asc ", "c3"}, {"", false, "2 asc ", "c1"}, {"c2", true, "3 desc ", "c2"},
      {"x", false, "1 asc ", "x"},   {"c1c0", false, "11 asc ", "c1c0"},
      {"c9223372036854775807", false, "1 asc ", "c9223372036854775807"},
  };
  for (const auto& c : cases) {
    common::SelectionList list;
    list.SortBy = c.sortBy;
    list.SortDesc = c.desc;
    EXPECT_EQ(TimelineListSort(list), c.want) << c.sortBy;
    // The function also writes to the list: an empty SortBy becomes c1, which is what the client
    // is told.
    EXPECT_EQ(list.SortBy, c.sortByAfter);
  }
}

// A name is replaced only as a whole word after a single colon: ":sorted" is a longer name,
// "x::sort" a cast, and ":id" is left for the binding of parameters.
TEST(Timeline, FragmentsTakeThePlaceOfTheirNames) {
  const std::vector<std::pair<std::string_view, std::string_view>> f = {{"dopFilter", " where 1 = 1"}, {"sort", "2 asc "}};
  EXPECT_EQ(SpliceFragments("select * from t :dopFilter order by :sort, :sorted, x::sort, :id", f),
            "select * from t  where 1 = 1 order by 2 asc , :sorted, x::sort, :id");
  EXPECT_EQ(SpliceFragments(":sort", f), "2 asc ");
}

// A match gives all four named fields, empty where the pattern has no such group; no match gives
// raw alone. A pattern that does not compile is the one case that returns an error.
TEST(Scanner, ScanValue) {
  struct Case {
    const char* pattern;
    const char* data;
    const char* want;
  };
  const Case cases[] = {
      {"", "abc", R"({"raw":"abc"})"},
      {R"(^(?<cnt>\d+))", "abc\n12", R"({"cnt":"12","desc":"","edizm":"","idn":"","raw":"abc\n12"})"},
      {R"(^(?<cnt>\d+)$)", "abc", R"({"raw":"abc"})"},
      {R"((?<idn>\d{13});(?<desc>[^;]*);(?<edizm>[^;]+);(?<cnt>\d+))", "4600000000001;Болт;шт;5",
       R"({"cnt":"5","desc":"Болт","edizm":"шт","idn":"4600000000001","raw":"4600000000001;Болт;шт;5"})"},
      // Byte mode: \w is an ASCII word character, so a Cyrillic unit does not match it.
      {R"(;(?<edizm>\w+);)", "Болт;шт;5", R"({"raw":"Болт;шт;5"})"},
  };
  for (const auto& c : cases) {
    auto scan = ParseScan(c.pattern, c.data);
    ASSERT_TRUE(scan) << c.pattern;
    boost::json::value v = scan->value;
    // Sorted on a copy, so the text compared does not depend on the order in which the fields were
    // added.
    global::SortKeys(v);
    EXPECT_EQ(global::ToJson(v).value(), c.want) << c.pattern;
  }
  EXPECT_FALSE(ParseScan("(", "x"));
  std::string longScan;
  for (int i = 0; i < 50000; ++i) longScan += "ab";
  auto decided = ParseScan("(a|b)*c", longScan);  // no "c" at all: no match, found at once
  ASSERT_TRUE(decided);
  EXPECT_TRUE(decided->matchError.empty()) << decided->matchError;
  EXPECT_EQ(decided->value.size(), 1u);
  auto deep = ParseScan("(a|b)*c", longScan + " c");  // backtracks over the rest from every start
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->value.size(), 1u);
  // Giving up is reported beside a usable value, not as a failed parse, so the caller can still
  // save the raw scan.
  EXPECT_FALSE(deep->matchError.empty());
  // A DataMatrix-sized scan splits into its groups.
  std::string desc;
  while (desc.size() < 2300) desc += "Code 0104650021234567 lot 21ABC ";
  // A group repeated once per character over some 2300 of them must match without reaching the
  // limit that the pattern above runs into.
  auto long_ = ParseScan(R"(^(?<desc>(?:\w|\s)+);(?<cnt>\d+))", desc + ";7");
  ASSERT_TRUE(long_);
  EXPECT_TRUE(long_->matchError.empty()) << long_->matchError;
  EXPECT_EQ(long_->value.at("desc"), desc.c_str());
  EXPECT_EQ(long_->value.at("cnt"), "7");
}

}  // namespace
}  // namespace tarvik::doc
