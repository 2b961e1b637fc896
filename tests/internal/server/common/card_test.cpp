// The card record: strict reading of a class structure, and the keys it writes.

#include <gtest/gtest.h>

#include "internal/server/common/card.h"

namespace tarvik::common {
namespace {

// Compares the exact text, so callers pin the key order and the left-out keys as well as the
// values. The result is dereferenced without a check, so it is meant for cards that are expected
// to encode.
std::string Written(const UIDocument& card) { return *CardToJson(card); }

// Strictness is about the kind of a value, not about unknown keys. "unknown" on a component,
// "extra" on a row and "somethingElse" on the card are accepted without an error and are gone when
// the card is written again.
TEST(Card, AStructureReadsWithItsOwnKeysOnly) {
  auto card = DecodeCard(R"({"rows":[{"components":[{"type":"text","id":"501","label":"Номер","width":4,
    "style":{"z":1,"a":"b"},"value":"старое","unknown":{"x":1},"components":[{"type":"date","visible":true}]}],
    "extra":true}],"components":[{"link":"main","title":"Основное","rows":[]}],"navs":[{"link":"x","title":"X"}],
    "stage":"s","state":"t","tabCloseConfirmText":"Закрыть?","tabCloseConfirmButtons":["Да",{"b":1,"a":2}],
    "somethingElse":[1,2]})");
  ASSERT_TRUE(card.ok()) << card.error().Message();
  const auto& c = card->Rows.at(0).Components.at(0);
  EXPECT_EQ(c.Type, "text");
  EXPECT_EQ(c.ID, "501");
  EXPECT_EQ(c.Width, 4);
  // Stops the test here if the nested list was not read, because the next line indexes element 0
  // directly.
  ASSERT_EQ(c.Components.size(), 1u);
  EXPECT_TRUE(c.Components[0].Visible);
  // The output has its own order, not that of the input: nested components come before type, and
  // the keys of free-form objects are sorted, so style z, a becomes a, b with z last. The empty
  // rows list of the second component is dropped, while visible:false and an empty headerIcon
  // appear although the input had neither.
  EXPECT_EQ(Written(*card),
            R"({"rows":[{"components":[{"components":[{"type":"date","visible":true}],"type":"text","id":"501",)"
            R"("visible":false,"label":"Номер","width":4,"value":"старое","style":{"a":"b","z":1}}]}],)"
            R"("components":[{"link":"main","title":"Основное"}],"headerIcon":{},"navs":[{"link":"x","title":"X"}],)"
            R"("stage":"s","state":"t","tabCloseConfirmText":"Закрыть?","tabCloseConfirmButtons":["Да",{"a":2,"b":1}]})");
}

TEST(Card, AValueOfTheWrongKindIsAnError) {
  struct Case {
    const char* text;
    // The key at fault is expected in the message. The top-level array has no key to report, so
    // there the record type UIDocument is looked for instead.
    const char* names;  // a part of the error text
  };
  const Case cases[] = {
      {R"({"rows":[{"components":[{"type":"text","width":"4"}]}]})", "width"},
      {R"({"rows":[{"components":[{"visible":"yes"}]}]})", "visible"},
      {R"({"title":5})", "title"},
      {R"({"menu":[{"items":"x"}]})", "items"},
      {R"([1])", "UIDocument"},
      {"not json", "json"},
  };
  for (const auto& k : cases) {
    auto card = DecodeCard(k.text);
    // Has to be an ASSERT, since the next line reads the error, which exists only when decoding
    // failed.
    ASSERT_FALSE(card.ok()) << k.text;
    EXPECT_NE(card.error().Message().find(k.names), std::string::npos) << k.text << ": " << card.error().Message();
  }
}

// These keys are written even at their defaults, whereas an empty title or rows list is left out,
// so an empty card still yields one key.
TEST(Card, TypeVisibleAndTheHeaderIconAreAlwaysWritten) {
  UIDocument card;
  EXPECT_EQ(Written(card), R"({"headerIcon":{}})");
  card.HeaderIcon.Tooltip = "Подсказка";
  // The outer braces build the row and the inner ones its Components list, here holding one
  // default component.
  card.Rows.push_back({{UIComponent{}}});
  EXPECT_EQ(Written(card), R"({"rows":[{"components":[{"type":"","visible":false}]}],"headerIcon":{"tooltip":"Подсказка"}})");
}

// Value, Class and Elems hold arbitrary JSON, so false, "" and [] count as real values and are
// kept. Null is what marks them as unset, unlike a plain field such as Label, which disappears
// when it is empty.
TEST(Card, AnyValuesAreLeftOutOnlyWhenNull) {
  UIComponent c;
  c.Type = "bool";
  c.Value = false;
  c.Class = "";
  c.Elems = boost::json::array();
  UIDocument card;
  card.Rows.push_back({{c}});
  EXPECT_EQ(Written(card),
            R"({"rows":[{"components":[{"type":"bool","visible":false,"value":false,"class":"","elems":[]}]}],"headerIcon":{}})");
  // Null takes both keys out again, while the untouched Elems stays as [].
  card.Rows[0].Components[0].Value = nullptr;
  card.Rows[0].Components[0].Class = nullptr;
  EXPECT_EQ(Written(card), R"({"rows":[{"components":[{"type":"bool","visible":false,"elems":[]}]}],"headerIcon":{}})");
}

// The fields get non-default values so that their keys appear. The order of the assignments does
// not matter; the comparison pins the order of the writer and the spellings that differ from the
// field names, such as value_id, maxrows and idcls.
TEST(Card, ComponentKeysInTheirOrder) {
  UIComponent c;
  c.Type = "link";
  c.ID = "7";
  c.Confirmable = c.LockWhileSave = c.Dependent = c.Range = c.Collapse = c.Headerless = c.Opened = true;
  c.Mode = 3;
  c.Org = "o";
  // Larger than a 32-bit integer can hold, so a narrower field or a narrowing step on the way out
  // would change the number.
  c.IdCls = 1500000000001;
  c.Title = "t";
  c.Tooltip = "tt";
  c.Valuetooltip = "vt";
  c.Confirm = "c";
  c.Format = "f";
  c.Visible = c.Readonly = c.Reverse = c.Collapsable = c.Expanded = true;
  c.Action = "a";
  c.Label = "l";
  c.LabelSize = 2;
  c.Height = "10px";
  c.Width = 4;
  c.Offset = 1;
  c.Fillable = c.ManualReload = c.Autonomous = c.ZebraColumns = true;
  c.Name = "n";
  c.TitlePart = 5;
  // Positional: the first string is the text of the option and the second its value.
  c.Options = {{"Да", "1"}};
  c.Access = true;
  c.Value = "v";
  c.IdValue = "id";
  c.Error = "e";
  c.Rows = 6;
  c.MaxRows = 7;
  c.HideMeter = true;
  c.Maska = "m";
  c.Loading = true;
  c.Class = "k";
  c.Style["textDecoration"] = "line-through";
  c.Raw = true;
  c.InfoDecoding = "i";
  // A number here and an array in the test above: the writer passes Elems through whatever its
  // JSON kind.
  c.Elems = 1;
  c.Notice = "no";
  c.ShowCalc = c.NotRemovable = true;
  UIDocument card;
  card.Rows.push_back({{c}});
  EXPECT_EQ(Written(card),
            R"({"rows":[{"components":[{"type":"link","id":"7","confirmable":true,"lockWhileSave":true,"mode":3,)"
            R"("dependent":true,"org":"o","idcls":1500000000001,"title":"t","tooltip":"tt","valuetooltip":"vt",)"
            R"("confirm":"c","format":"f","range":true,"collapse":true,"headerless":true,"opened":true,"visible":true,)"
            R"("readonly":true,"action":"a","reverse":true,"label":"l","labelSize":2,"collapsable":true,)"
            R"("expanded":true,"height":"10px","width":4,"offset":1,"fillable":true,"manualReload":true,)"
            R"("autonomous":true,"zebraColumns":true,"name":"n","titlePart":5,"options":[{"text":"Да","value":"1"}],)"
            R"("access":true,"value":"v","value_id":"id","error":"e","rows":6,"maxrows":7,"hideMeter":true,)"
            R"("maska":"m","loading":true,"class":"k","style":{"textDecoration":"line-through"},"raw":true,)"
            R"("infodecoding":"i","elems":1,"notice":"no","showCalc":true,"notRemovable":true}]}],"headerIcon":{}})");
}

}  // namespace
}  // namespace tarvik::common
