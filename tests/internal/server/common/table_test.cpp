/*
 * Checks the JSON contract of Table in both directions: DecodeTable reads a posted request,
 * AppendTable writes the answer, and several tests send a value through both. Some posted fields
 * are dropped on reading and some set fields are left out on writing, so the two forms do not
 * mirror each other. Rows and header maps come out with sorted keys, while records keep their
 * field order. The remaining tests hold the cell helpers and the TypeASP record to exact text, so
 * a change of key order or of an omit rule shows up here.
 */
#include "internal/server/common/table.h"

#include <gtest/gtest.h>

#include "internal/server/common/cell_format.h"
#include "internal/server/common/type_asp.h"
#include "pkg/global/json.h"

namespace tarvik::common {
namespace {

// AppendTable adds to the string it is given, so each answer starts from an empty one.
std::string Answer(const Table& t) {
  std::string out;
  EXPECT_TRUE(AppendTable(out, t).ok());
  return out;
}

TEST(Table, AnEmptyAnswer) {
  auto d = DecodeTable("{}");
  ASSERT_FALSE(d.error);
  // The defaults differ by field: versionTable is 1 although nothing was posted, hiddenFields is
  // null rather than [], and composition and groups are absent.
  EXPECT_EQ(Answer(d.value),
            R"({"fields":[],"items":[],"totalRows":0,"totalGroups":0,"currentPage":0,"perPage":0,"sortBy":"",)"
            R"("sortDesc":false,"mode":0,"hiddenFields":null,"versionTable":1})");
}

TEST(Table, HiddenFieldsNullOrAsPosted) {
  // An empty list and null are different answers, so neither may be folded into the other.
  EXPECT_NE(Answer(DecodeTable(R"({"hiddenFields":[]})").value).find(R"("hiddenFields":[])"), std::string::npos);
  EXPECT_NE(Answer(DecodeTable(R"({"hiddenFields":["15"]})").value).find(R"("hiddenFields":["15"])"),
            std::string::npos);
  EXPECT_NE(Answer(DecodeTable(R"({"hiddenFields":null})").value).find(R"("hiddenFields":null)"), std::string::npos);
}

TEST(Table, RouteFieldsAndAnswerFieldsAreNotTakenFromRequests) {
  // Paging, sorting, firstRun and autonomousParams are taken from the request; the posted mode -1
  // and versionTable 2 give way to 0 and 1.
  auto d = DecodeTable(R"({"IdObj":"x","idObj":"x","IdPrmt":"1","Caption":"c","caption":"c","NewDoc":"n",
    "EditTableColumns":true,"Unique":"u","IdOrg":"o","fields":[{"key":"c1"}],"items":[{"c1":1}],"mode":-1,
    "totalRows":5,"versionTable":2,"currentPage":3,"perPage":20,"sortBy":"c2","sortDesc":true,"filter":"f",
    "customFilter":{"a":"b"},"firstRun":true,"autonomousParams":{"k":1},"groups":[{"id":"c1"}]})");
  ASSERT_FALSE(d.error);
  const Table& t = d.value;
  EXPECT_EQ(t.IdObj, "");
  EXPECT_EQ(t.Caption, "");
  EXPECT_FALSE(t.EditTableColumns);
  EXPECT_EQ(t.Mode, 0);
  EXPECT_EQ(t.VersionTable, 1);
  EXPECT_EQ(t.CurrentPage, 3);
  EXPECT_EQ(t.PerPage, 20);
  EXPECT_TRUE(t.SortDesc);
  EXPECT_TRUE(t.FirstRun);
  EXPECT_EQ(t.AutonomousParams.at("k").as_int64(), 1);

  Table answer = t;
  answer.IdObj = "doc";
  answer.IdPrmt = "15";
  answer.IdOrg = "org";
  answer.Unique = "u";
  answer.NewDoc = "n";
  answer.Caption = "Таблица";
  answer.EditTableColumns = true;
  const std::string json = Answer(answer);
  // Only the longer values are searched for: a single letter such as u also occurs inside key
  // names like currentPage.
  for (const char* hidden :
       {"doc", "Таблица", "IdObj", "idObj", "EditTableColumns", "editTableColumns", "NewDoc", "org"})
    EXPECT_EQ(json.find(hidden), std::string::npos) << hidden;
}

// The engines append their fields, rows, menus and header rows to what the request carried.
TEST(Table, WhatTheEnginesAppendToIsReadFromTheRequest) {
  auto d = DecodeTable(R"({"fields":[{"key":"c9","caption":"Из запроса","visible":true}],
    "items":[{"id":{"value":"r0"},"c9":{"value":"x"}}],"buttonAddMenu":[{"title":"Добавить"}],
    "rowMenu":[{"title":"Строка","id":"m1"}],"composition":[[{"caption":"Группа","colspan":2}]]})");
  ASSERT_FALSE(d.error) << d.error->Message();
  const Table& t = d.value;
  ASSERT_EQ(t.Fields.size(), 1u);
  EXPECT_EQ(t.Fields[0].Caption, "Из запроса");
  ASSERT_EQ(t.Rows.size(), 1u);
  EXPECT_EQ(t.Rows.Row(0).at("c9").at("value").as_string(), "x");
  ASSERT_EQ(t.ButtonAddMenu.size(), 1u);
  EXPECT_EQ(t.ButtonAddMenu[0].Title, "Добавить");
  ASSERT_EQ(t.RowMenu.size(), 1u);
  EXPECT_EQ(t.RowMenu[0].Id, "m1");
  ASSERT_EQ(t.Composition.rows.size(), 1u);
  const std::string json = Answer(t);
  // Posted as id, c9 and written as c9, id, because row keys are sorted.
  EXPECT_NE(json.find(R"("items":[{"c9":{"value":"x"},"id":{"value":"r0"}}])"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("composition":[[{"caption":"Группа","colspan":2}]])"), std::string::npos) << json;
  for (const char* wrong : {R"({"fields":"x"})", R"({"items":[1]})", R"({"composition":[{}]})"})
    EXPECT_TRUE(DecodeTable(wrong).error) << wrong;
}

// Header rows are maps (sorted keys); the field row is records, in their field order as in
// "fields".
TEST(Table, TheCompositionsFieldRowKeepsTheRecordOrder) {
  Table t;
  t.Composition.rows.push_back(boost::json::array{boost::json::object{{"z", 1}, {"a", 2}}});
  TableField f;
  f.Key = "c1";
  f.Caption = "Сумма";
  f.Visible = true;
  f.ColMenu.emplace_back().Title = "Меню";
  f.ColMenu.back().Id = "m";
  t.Fields.push_back(f);
  // AddField puts the field in a row of its own after the header rows, hence [[header],[field]]
  // below.
  ASSERT_TRUE(t.Composition.AddField(f).ok());
  const std::string json = Answer(t);
  const std::string field = *global::RecordToJson(f);
  EXPECT_NE(json.find(R"("fields":[)" + field + "]"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("composition":[[{"a":2,"z":1}],[)" + field + "]]"), std::string::npos) << json;
  // Position 1 is right after the opening brace, so key comes first; sorted keys would put caption
  // ahead of it.
  EXPECT_EQ(field.find(R"("key")"), 1u) << field;

  Table fieldsOnly;
  // An opened field row without fields still counts as a composition and gives [[]]; an untouched
  // composition leaves the key out.
  fieldsOnly.Composition.StartFields();
  EXPECT_NE(Answer(fieldsOnly).find(R"("composition":[[]])"), std::string::npos);
  EXPECT_EQ(Answer(Table{}).find("composition"), std::string::npos);
}

TEST(Table, WrongKindsInARequestAreReported) {
  // One wrong kind does not end the decoding: perPage is reported, yet currentPage after it still
  // arrives as 2.
  auto d = DecodeTable(R"({"perPage":"20","currentPage":2})");
  EXPECT_TRUE(d.error);
  EXPECT_EQ(d.value.CurrentPage, 2);
  EXPECT_TRUE(DecodeTable("{").error);
}

TEST(Table, FiltersTravelBothWays) {
  auto d =
      DecodeTable(R"({"hardFilter":{"Сумма":[{"condition":"contains","type":"text","value":"a","colComparer":false}]},
    "extendedFilter":{"15":{"items":[{"condition":"yes","type":"bool","value":"","colComparer":true}],"mode":"or"}}})");
  ASSERT_FALSE(d.error);
  EXPECT_EQ(d.value.HardFilter.at("Сумма").at(0).Value, "a");
  EXPECT_TRUE(d.value.ExtendedFilter.at("15").Items.at(0).Is2ColComparer);
  const std::string json = Answer(d.value);
  EXPECT_NE(
      json.find(R"("hardFilter":{"Сумма":[{"condition":"contains","type":"text","value":"a","colComparer":false}]})"),
      std::string::npos);
  EXPECT_NE(
      json.find(
          R"("extendedFilter":{"15":{"items":[{"condition":"yes","type":"bool","value":"","colComparer":true}],"mode":"or"}})"),
      std::string::npos);
}

TEST(Table, FieldOmitRules) {
  TableField f;
  // These five keys are written even at their defaults; the others in the fuller record below
  // appear only once set.
  EXPECT_EQ(*global::RecordToJson(f), R"({"key":"","caption":"","collapsable":false,"label":"","visible":false})");
  f.Key = "c1";
  f.IdPrmt = "15";
  f.Sortable = true;
  f.Style = {{"width", "10px"}};
  f.ExpandDepth = 2;
  f.ColMenu.emplace_back().Title = "Меню";
  f.Elems = boost::json::array{1};
  f.MaxRows = 3;
  f.ShowCalc = true;
  EXPECT_EQ(*global::RecordToJson(f),
            R"({"key":"c1","caption":"","collapsable":false,"label":"","idprmt":"15","sortable":true,)"
            R"("style":{"width":"10px"},"expandDepth":2,"colMenu":[{"title":"Меню"}],"visible":false,"elems":[1],)"
            R"("maxrows":3,"showCalc":true})");
}

TEST(Table, RowsAreWrittenWithSortedKeysAndReadBack) {
  Table t;
  TableRow row;
  row["id"] = boost::json::object{{"value", "r1"}};
  row["c2"] =
      boost::json::object{{"value", 1.5}, {"style", boost::json::object{{"z", 1}, {"a", 2}}}, {"readonly", true}};
  row["c1"] = boost::json::object{{"value", "x"}};
  ASSERT_TRUE(t.Rows.Add(row).ok());
  ASSERT_TRUE(t.Rows.Add(TableRow{{"c1", boost::json::object{{"value", nullptr}}}}).ok());
  // JSON has no NaN, so the row is refused whole and the count stays at 2.
  EXPECT_FALSE(t.Rows.Add(TableRow{{"c1", std::nan("")}}).ok());
  ASSERT_EQ(t.Rows.size(), 2u);
  // Json() joins the rows with commas and leaves out the outer brackets. Keys are sorted at each
  // level: value, style, readonly becomes readonly, style, value, and z, a inside style becomes a,
  // z.
  EXPECT_EQ(t.Rows.Json(),
            R"({"c1":{"value":"x"},"c2":{"readonly":true,"style":{"a":2,"z":1},"value":1.5},"id":{"value":"r1"}},)"
            R"({"c1":{"value":null}})");
  EXPECT_EQ(t.Rows.Row(0).at("id").at("value").as_string(), "r1");
  EXPECT_TRUE(t.Rows.Row(1).at("c1").at("value").is_null());
  EXPECT_NE(Answer(t).find(R"("items":[{"c1":{"value":"x"})"), std::string::npos);
  // Room guessed for a trillion more rows like these is capped, and changes nothing written.
  const std::string before = t.Rows.Json();
  t.Rows.ReserveLike(size_t{1} << 40);
  EXPECT_EQ(t.Rows.Json(), before);
  // A row without cells still counts as a row.
  ASSERT_TRUE(t.Rows.Add(TableRow{}).ok());
  EXPECT_EQ(t.Rows.size(), 3u);

  Table none;
  // The null applies only while there are no rows; a single empty row already gives [{}].
  none.Rows.SetNullWhenEmpty(true);
  EXPECT_NE(Answer(none).find(R"("items":null)"), std::string::npos);
  ASSERT_TRUE(none.Rows.Add(TableRow{}).ok());
  EXPECT_NE(Answer(none).find(R"("items":[{}])"), std::string::npos);
}

TEST(CellFormat, MultiLinkItems) {
  struct Case {
    const char* text;
    const char* items;
  };
  const Case cases[] = {
      {"1/|\\A/||\\2/|\\B", R"([{"id":"1","label":"A"},{"id":"2","label":"B"}])"},
      {"1/|\\A", R"([{"id":"1","label":"A"}])"},
      {"/||\\1/|\\A/||\\/||\\", R"([{"id":"1","label":"A"}])"},
      {"7", R"([{"id":"7","label":""}])"},
      {"1/|\\A/|\\B", R"([{"id":"1","label":"A/|\\B"}])"},
      {"", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(*global::ToJson(ParseMultiLink(c.text)), c.items) << c.text;
}

TEST(CellFormat, SumLabelAndSearchHit) {
  EXPECT_EQ(SumLabel("Сумма", "100"), "Сумма[br]∑[bs]100");
  EXPECT_EQ(CutSumLabel("Сумма[br]∑[bs]100"), "Сумма");
  // Only the full [br]∑[bs] mark is cut; a line break alone belongs to the label.
  EXPECT_EQ(CutSumLabel("Сумма[br]итого"), "Сумма[br]итого");
  EXPECT_EQ(CutSumLabel("Сумма"), "Сумма");
  boost::json::object cell{{"value", "x"}};
  MarkSearchHit(cell);
  EXPECT_EQ(*global::ToJson(cell), R"({"value":"x","class":"tarv-bg-filtered","found":true})");
}

TEST(CellFormat, CompositeSpreadsWhatIsSet) {
  boost::json::object cell{{"value", "old"}, {"readonly", false}, {"class", "k"}};
  // Members the composite has set replace those of the cell in place, and new ones go to the end:
  // value becomes 5, class k stays because the composite brings none, then type and background
  // follow.
  DecodeComposite(R"({"type":"number","value":5,"background":"#eee","readonly":false})").SpreadOver(cell);
  EXPECT_EQ(*global::ToJson(cell), R"({"value":5,"readonly":false,"class":"k","type":"number","background":"#eee"})");
  Composite empty = DecodeComposite("not json");
  EXPECT_EQ(*global::RecordToJson(empty), "{}");
}

TEST(TypeASP, DecodesAndOmits) {
  auto d = global::DecodeRecord<TypeASP>(R"({"id":5,"name":"n","edit":["a"],"color":{"color":"red","where":["w"]},
    "dostup":{"visible":true},"savePlace":null,"sumcolumnround":null,"contextmenu":{"m":{"view":"v"}}})");
  ASSERT_FALSE(d.error);
  EXPECT_EQ(d.value.Dostup.at("visible"), true);
  EXPECT_FALSE(d.value.SavePlace.has_value());
  EXPECT_FALSE(d.value.SumColumnRound.has_value());
  // An unset savePlace is written as null, while an unset sumcolumnround is left out.
  EXPECT_EQ(
      *global::RecordToJson(d.value),
      R"({"id":5,"idDynamic":"","name":"n","tbl_prmt":"","attr_prmt":"","id_prmt":"","visible":false,"ref":false,)"
      R"("type":"","edit":["a"],"color":{"color":"red","where":["w"]},"queryselect":"","caption":"","format":"",)"
      R"("ord":0,"dostup":{"visible":true},"savePlace":null,"sortable":false,"massChange":false,)"
      R"("contextmenu":{"m":{"queryselect":"","view":"v","save":""}}})");
  TypeASP withRound;
  // Zero is a set value here, so the writer must test for presence and not for a non-zero number.
  withRound.SumColumnRound = 0;
  withRound.SavePlace.emplace().Table = "t";
  const std::string json = *global::RecordToJson(withRound);
  EXPECT_NE(json.find(R"("sumcolumnround":0)"), std::string::npos);
  EXPECT_NE(json.find(R"("savePlace":{"id":"","table":"t","column":"","id_prmt":""})"), std::string::npos);
}

}  // namespace
}  // namespace tarvik::common
