/*
 * Tests records that describe their JSON form in a table of key, member pointer and write rule.
 * DecodeRecord and ReadRecord fill a struct from JSON through that table, and RecordToJson writes
 * it back in table order. Inner and Outer between them cover the supported member kinds, including
 * nested records, vectors, maps and optionals. A wrong value does not stop the reading: the first
 * error is kept and the remaining members are still filled.
 */
#include "pkg/global/json_record.h"

#include <gtest/gtest.h>

namespace tarvik::global {
namespace {

struct Inner {
  std::string Name;
  int64_t Size = 0;
  // The table is a function-local static, built once on the first call and shared by later ones.
  static const JsonRecord<Inner>& JsonFields() {
    static const JsonRecord<Inner> r("Inner", {{"name", &Inner::Name}, {"size", &Inner::Size, Write::OmitEmpty}});
    return r;
  }
};

struct Outer {
  std::string Text;
  int64_t Number = 0;
  bool Flag = false;
  boost::json::value Any;
  // The optional separates a missing list from an empty one: absent leaves it unset, while "[]"
  // gives an empty array that is also written back.
  std::optional<boost::json::array> Rules;
  std::vector<int64_t> Ids;
  std::map<std::string, std::string> Style;
  Inner One;
  std::vector<Inner> Many;
  std::map<std::string, Inner> ByName;
  std::optional<Inner> Maybe;
  std::string Answer;
  // The order of the entries is the order of the keys in the output. kNotRead marks a field that
  // is written but ignored on reading.
  static const JsonRecord<Outer>& JsonFields() {
    static const JsonRecord<Outer> r("Outer", {
                                                  {"text", &Outer::Text},
                                                  {"number", &Outer::Number},
                                                  {"flag", &Outer::Flag, Write::OmitEmpty},
                                                  {"any", &Outer::Any, Write::OmitEmpty},
                                                  {"rules", &Outer::Rules, Write::OmitEmpty},
                                                  {"ids", &Outer::Ids},
                                                  {"style", &Outer::Style, Write::OmitEmpty},
                                                  {"one", &Outer::One},
                                                  {"many", &Outer::Many, Write::OmitEmpty},
                                                  {"byName", &Outer::ByName, Write::OmitEmpty},
                                                  {"maybe", &Outer::Maybe},
                                                  {"answer", &Outer::Answer, Write::OmitEmpty, kNotRead},
                                              });
    return r;
  }
};

TEST(JsonRecord, ReadsEveryKind) {
  // Includes the key "unknown", which has no entry in the table and must be skipped without an
  // error.
  auto d = DecodeRecord<Outer>(R"({"text":"т","number":-7,"flag":true,"any":{"b":1,"a":[null]},"rules":[],
    "ids":[1,2],"style":{"color":"red"},"one":{"name":"x","size":3},"many":[{"name":"a"},{"name":"b"}],
    "byName":{"k":{"size":9}},"maybe":{"name":"m"},"unknown":{"deep":[1]}})");
  ASSERT_FALSE(d.error) << d.error->Message();
  const Outer& o = d.value;
  EXPECT_EQ(o.Text, "т");
  EXPECT_EQ(o.Number, -7);
  EXPECT_TRUE(o.Flag);
  EXPECT_EQ(o.Any.at("b").as_int64(), 1);
  ASSERT_TRUE(o.Rules.has_value());
  EXPECT_TRUE(o.Rules->empty());
  EXPECT_EQ(o.Ids, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(o.Style.at("color"), "red");
  EXPECT_EQ(o.One.Name, "x");
  EXPECT_EQ(o.One.Size, 3);
  ASSERT_EQ(o.Many.size(), 2u);
  EXPECT_EQ(o.Many[1].Name, "b");
  EXPECT_EQ(o.ByName.at("k").Size, 9);
  ASSERT_TRUE(o.Maybe.has_value());
  EXPECT_EQ(o.Maybe->Name, "m");
}

TEST(JsonRecord, AbsentNullAndPresentOptionals) {
  struct Case {
    const char* json;
    bool present;
  };
  // Elements of the array may be of any kind. A value that is no array, like null or an absent
  // key, leaves the optional unset.
  for (const auto& c : std::vector<Case>{{R"({"rules":[]})", true},
                                         {R"({"rules":[1,"x"]})", true},
                                         {R"({"rules":null})", false},
                                         {R"({})", false},
                                         {R"({"rules":"x"})", false}}) {
    auto d = DecodeRecord<Outer>(c.json);
    EXPECT_EQ(d.value.Rules.has_value(), c.present) << c.json;
  }
}

TEST(JsonRecord, NullLeavesTheMemberAsItWas) {
  Outer o;
  o.Text = "kept";
  o.Number = 5;
  o.Any = "kept";
  // ReadRecord fills an existing object, so members whose JSON value is null keep what they held.
  // The false result means that no error occurred.
  EXPECT_FALSE(ReadRecord(*ParseJson(R"({"text":null,"number":null,"any":null,"one":null})"), o));
  EXPECT_EQ(o.Text, "kept");
  EXPECT_EQ(o.Number, 5);
  EXPECT_TRUE(o.Any.is_null());  // an any member takes null as its value
}

TEST(JsonRecord, WrongKindsLeaveThatMemberZeroAndKeepTheFirstError) {
  auto d = DecodeRecord<Outer>(R"({"number":"x","flag":true,"ids":[1,"two",3],"one":{"name":5,"size":2},
    "many":[{"size":1.5},{"name":"b"}],"text":"t","style":{"a":1,"b":"c"}})");
  ASSERT_TRUE(d.error);
  // Several members here have the wrong kind; the message is about "number" because it comes first
  // in the text.
  EXPECT_EQ(d.error->Message(), "json: cannot read text into field Outer.number of kind integer");
  const Outer& o = d.value;
  EXPECT_EQ(o.Number, 0);
  EXPECT_TRUE(o.Flag);
  // The bad element keeps its place as 0, so the positions of the others do not shift.
  EXPECT_EQ(o.Ids, (std::vector<int64_t>{1, 0, 3}));
  EXPECT_EQ(o.One.Name, "");
  EXPECT_EQ(o.One.Size, 2);
  ASSERT_EQ(o.Many.size(), 2u);
  EXPECT_EQ(o.Many[0].Size, 0);
  EXPECT_EQ(o.Many[1].Name, "b");
  EXPECT_EQ(o.Text, "t");
  // The same holds for maps: the key stays and its value becomes empty.
  EXPECT_EQ(o.Style, (std::map<std::string, std::string>{{"a", ""}, {"b", "c"}}));

  auto nested = DecodeRecord<Outer>(R"({"many":[{"size":1.5}]})");
  ASSERT_TRUE(nested.error);
  // The error names the record that holds the field, Inner, and not the outer one it was reached
  // through.
  EXPECT_EQ(nested.error->Message(), "json: cannot read number 1.5 into field Inner.size of kind integer");
  // This is the largest uint64_t. It does not fit the signed member, so it is an error and does
  // not wrap to -1.
  auto big = DecodeRecord<Outer>(R"({"number":18446744073709551615})");
  ASSERT_TRUE(big.error);
  EXPECT_EQ(big.value.Number, 0);
}

TEST(JsonRecord, TextThatIsNoObjectGivesTheEmptyRecord) {
  // The last two texts begin with a valid "text" member. A syntax error anywhere discards the
  // whole input, so not even that member is filled.
  for (const char* text : {"not json", "", "[1,2]", "\"x\"", R"({"text":"a",})", R"({"text":"a"} x)"}) {
    auto d = DecodeRecord<Outer>(text);
    EXPECT_TRUE(d.error) << text;
    EXPECT_EQ(d.value.Text, "") << text;
  }
  // A bare null is accepted as a record with nothing in it.
  auto null = DecodeRecord<Outer>("null");
  EXPECT_FALSE(null.error);
}

TEST(JsonRecord, WriteOnlyFieldsAreNeverRead) {
  auto d = DecodeRecord<Outer>(R"({"answer":"from the client"})");
  // The client's value is dropped silently, without an error.
  EXPECT_FALSE(d.error);
  EXPECT_EQ(d.value.Answer, "");
}

TEST(JsonRecord, KeysMatchExactlyOrIgnoringCase) {
  EXPECT_EQ(DecodeRecord<Outer>(R"({"TEXT":"a"})").value.Text, "");
  EXPECT_EQ(DecodeRecord<Outer>(R"({"TEXT":"a"})", KeyMatch::ExactThenIgnoreCase).value.Text, "a");
  // The mode reaches nested records; the later of two spellings wins, as each is read in turn.
  auto d = DecodeRecord<Outer>(R"({"One":{"NAME":"n"},"text":"exact","Text":"folded"})", KeyMatch::ExactThenIgnoreCase);
  EXPECT_EQ(d.value.One.Name, "n");
  // "Text" comes after "text" in the input, so its value is the one that stays.
  EXPECT_EQ(d.value.Text, "folded");
}

TEST(JsonRecord, WritesInFieldOrderWithOmitRules) {
  Outer o;
  // The fields without OmitEmpty appear even when empty: "ids" as [] and an unset "maybe" as null.
  // Inside "one" the size 0 is left out.
  EXPECT_EQ(*RecordToJson(o), R"({"text":"","number":0,"ids":[],"one":{"name":""},"maybe":null})");
  o.Text = "a\"b";
  o.Flag = true;
  // The keys are given as z, a and expected as a, z, also in the nested object.
  o.Any = *ParseJson(R"({"z":1,"a":{"y":2,"b":3}})");
  // Set but empty, so OmitEmpty does not drop it and "rules":[] is written.
  o.Rules = boost::json::array{};
  o.Style = {{"z", "1"}, {"a", "2"}};
  o.One.Size = 4;
  o.Maybe = Inner{"m", 0};
  o.Answer = "done";
  EXPECT_EQ(*RecordToJson(o),
            R"({"text":"a\"b","number":0,"flag":true,"any":{"a":{"b":3,"y":2},"z":1},"rules":[],"ids":[],)"
            R"("style":{"a":"2","z":"1"},"one":{"name":"","size":4},"maybe":{"name":"m"},"answer":"done"})");
  // JSON has no form for NaN, so the whole record fails to be written.
  o.Any = std::nan("");
  EXPECT_FALSE(RecordToJson(o).ok());
}

}  // namespace
}  // namespace tarvik::global
