/*
 * Checks how configuration JSON becomes a ConfigParam and which type name the record then reports.
 * The tests pass text to DecodeConfigParam, which returns a value and an optional error side by
 * side, so a partly wrong record can be examined together with its error. GetType then works from
 * the decoded fields alone: the numeric type, a few flags and the first face entry. No database is
 * involved and the tests share no state, so they can run in any order.
 */
#include "internal/server/common/config_param.h"

#include <gtest/gtest.h>

#include "internal/server/common/type_codes.h"

namespace tarvik::common {
namespace {

// Several sources compete for the name. For type 14976 codeassist wins over multiline, multiline
// over the face, and the face over the default "text". Just the first face entry counts: when its
// type is empty the default is used, even though a second entry says "email".
TEST(ConfigParam, GetTypeByCodeFlagsAndFaces) {
  struct Case {
    const char* json;
    const char* type;
  };
  // Types 14997, 1500027 and 10000000110 ignore the face. For 14994 the column name must match
  // exactly: "id_obj_mem" gives "link", "id_obj_mem2" gives "label". A record without a type falls
  // to "label", while 14962, 1500030 and 1500032 give an empty name, which is a valid result and
  // not an error.
  const Case cases[] = {
      {R"({"type":14993,"typeDynamic":"range"})", "range"},
      {R"({"type":14976,"codeassist":true,"multiline":true})", "codeassist"},
      {R"({"type":14976,"multiline":true,"face":[{"type":"email"}]})", "multiline"},
      {R"({"type":14976,"face":[{"type":"email"}]})", "email"},
      {R"({"type":14976,"face":[{"type":""},{"type":"email"}]})", "text"},
      {R"({"type":14976})", "text"},
      {R"({"type":14993,"face":[{"type":"money"}]})", "money"},
      {R"({"type":14993})", "number"},
      {R"({"type":16060})", "date"},
      {R"({"type":1500044,"face":[{"type":"month"}]})", "month"},
      {R"({"type":1500044})", "datetime"},
      {R"({"type":14994,"saveTableColumn":"id_obj_mem"})", "link"},
      {R"({"type":14994,"saveTableColumn":"id_obj_mem2"})", "label"},
      {R"({"type":14994})", "label"},
      {R"({})", "label"},
      {R"({"type":14997,"face":[{"type":"email"}]})", "link"},
      {R"({"type":1300026})", "link"},
      {R"({"type":1500027,"face":[{"type":"email"}]})", "bool"},
      {R"({"type":10000000110,"face":[{"type":"email"}]})", "button"},
      {R"({"type":1500028})", "objects"},
      {R"({"type":1500038})", "objects"},
      {R"({"type":1500042})", "objects"},
      {R"({"type":1500029})", "file"},
      {R"({"type":1500031})", "password"},
      {R"({"type":1500041})", "time"},
      {R"({"type":1500043})", "interval"},
      {R"({"type":14962})", ""},
      {R"({"type":1500030,"face":[{"type":"email"}]})", ""},
      {R"({"type":1500032})", ""},
  };
  for (const auto& c : cases) {
    auto d = DecodeConfigParam(c.json);
    ASSERT_FALSE(d.error) << c.json;
    EXPECT_EQ(d.value.GetType(), c.type) << c.json;
  }
  // Ties the constant to the number written out in the "button" case. It does not fit in 32 bits,
  // so type codes need a 64-bit integer.
  EXPECT_EQ(kTypeButton, 10000000110);
}

// An empty list is present and differs from no list at all, which is why the lists are optional.
// An explicit null reads the same as a missing key.
TEST(ConfigParam, RuleListsTellPresentFromAbsent) {
  EXPECT_TRUE(DecodeConfigParam(R"({"edit":[]})").value.Edit.has_value());
  EXPECT_TRUE(DecodeConfigParam(R"({"edit":[{"rule":1}]})").value.Edit.has_value());
  EXPECT_FALSE(DecodeConfigParam(R"({"edit":null})").value.Edit.has_value());
  EXPECT_FALSE(DecodeConfigParam(R"({})").value.Edit.has_value());
  // "edit" is left out on purpose, so the last check shows that the other lists do not make it
  // present.
  auto all = DecodeConfigParam(R"({"view":[],"text_decoration_line_through":[],"add":[],"delete":[],
    "executionEdit":[],"visibleCell":[],"sumcolumnview":[],"notificators":[]})");
  const auto& cp = all.value;
  for (const RuleList* rule : {&cp.View, &cp.TextDecorationLineThrough, &cp.Add, &cp.Delete, &cp.ExecutionEdit,
                               &cp.VisibleCell, &cp.SumColumnView, &cp.Notificators})
    EXPECT_TRUE(rule->has_value());
  EXPECT_FALSE(cp.Edit.has_value());
}

// A value of the wrong kind leaves its own field at the default and decoding goes on: bind stays 0
// while the later visible is still read. Callers must look at the error, because the value alone
// seems complete.
TEST(ConfigParam, WrongKindsKeepTheRestAndTheError) {
  auto d = DecodeConfigParam(R"({"bind":"x","visible":true})");
  EXPECT_TRUE(d.value.Visible);
  EXPECT_EQ(d.value.Bind, 0);
  ASSERT_TRUE(d.error);
  // The message carries the record and the key, which is what locates a mistake in a large
  // configuration.
  EXPECT_NE(d.error->Message().find("ConfigParam.bind"), std::string::npos) << d.error->Message();

  // The same holds one level down: the bad ref costs neither the rest of its face entry nor the
  // caption that follows the list.
  auto face = DecodeConfigParam(R"({"face":[{"ref":"yes","type":"email","value":"v","caption":"c"}],"caption":"k"})");
  ASSERT_EQ(face.value.Face.size(), 1u);
  EXPECT_FALSE(face.value.Face[0].Ref);
  EXPECT_EQ(face.value.Face[0].Type, "email");
  EXPECT_EQ(face.value.Face[0].Value, "v");
  EXPECT_EQ(face.value.Face[0].Caption, "c");
  EXPECT_EQ(face.value.Caption, "k");
  EXPECT_TRUE(face.error);

  // Text that cannot be parsed gives a default record along with the error.
  auto notJson = DecodeConfigParam("not json");
  EXPECT_TRUE(notJson.error);
  EXPECT_EQ(notJson.value.Type, 0);
  EXPECT_FALSE(notJson.value.Edit.has_value());
}

// Matching is case-sensitive. A key in another case is an unknown key, so it is skipped without an
// error and the field keeps its default.
TEST(ConfigParam, KeysMatchExactly) {
  auto d = DecodeConfigParam(R"({"ReadOnly":true,"VISIBLE":true,"Type":14997})");
  EXPECT_FALSE(d.error);
  EXPECT_FALSE(d.value.Readonly);
  EXPECT_FALSE(d.value.Visible);
  EXPECT_EQ(d.value.Type, 0);
}

TEST(ConfigParam, SubRecordsDecode) {
  auto d = DecodeConfigParam(R"({
    "id_prmt": 15000123, "type": 14994, "versionTable": 2, "bind": -1,
    "style": {"color": "red"}, "stylelevel": {"1": {"font-weight": "bold"}, "-": {"color": "grey"}},
    "rowspan": {"part": "p", "order": "o"}, "oneClick": {"lock": true, "message": "m"},
    "decoration": [{"condition": "c1", "class": "k1"}], "backgroundedit": {"proc": "pr", "color": "#fff"},
    "buttonAddMenu": [{"id": "add", "title": "Добавить", "items": [{"id": "i", "needReason": true, "extList": ["pdf"]}]}],
    "rowMenu": [{"title": "r", "check": "f"}], "colMenu": [{"id": "c", "dontCheckReadOnly": true}],
    "menu": [{"id": "m", "queryselect": "q", "content_label": "l"}],
    "contextmenu": {"x": {"queryselect": "qs", "view": "v", "save": "s"}},
    "queryTable": {"t1": {"join": "left join lateral", "query": "title"}},
    "queryReestrTable": {"r1": {"join": "j", "query": "q"}},
    "tabs": [{"id": "tab", "id_cls_root": [1, 2], "queryselectfilter": {"a": "b"}, "manualReloadList": true}],
    "id_cls_root": [10, 20], "unique": [3], "columnList": [4, 5], "pseudoTree": ["a"], "composition": [[1, {"a": 2}]],
    "elems": {"x": 1}, "confirmBox": false, "dict": [1], "expandDepth": "2", "sumcolumnround": 2,
    "face": [{"rowspan": {"part": "fp"}, "sumcolumnround": 3, "elems": [1], "style": {"a": "b"}}]
  })");
  // Stops on an error, since a partly decoded record would make the checks below misleading.
  ASSERT_FALSE(d.error) << d.error->Message();
  const auto& cp = d.value;
  EXPECT_EQ(cp.IdPrmt, 15000123);
  EXPECT_EQ(cp.VersionTable, 2);
  EXPECT_EQ(cp.Bind, -1);
  // Levels are string keys, so "-" is as valid as "1".
  EXPECT_EQ(cp.StyleLevel.at("-").at("color"), "grey");
  EXPECT_EQ(cp.RowSpan.Order, "o");
  EXPECT_TRUE(cp.OneClick.Lock);
  EXPECT_EQ(cp.Decoration.at(0).Class, "k1");
  EXPECT_EQ(cp.BackgroundEdit.Proc, "pr");
  EXPECT_EQ(cp.ButtonAddMenu.at(0).Items.at(0).ExtList.at(0), "pdf");
  EXPECT_TRUE(cp.ButtonAddMenu.at(0).Items.at(0).NeedReason);
  EXPECT_EQ(cp.RowMenu.at(0).Check, "f");
  EXPECT_TRUE(cp.ColMenu.at(0).DontCheckReadOnly);
  EXPECT_EQ(cp.Menu.at(0).ContentLabel, "l");
  EXPECT_EQ(cp.ContextMenu.at("x").Save, "s");
  EXPECT_EQ(cp.QueryTable.at("t1").Join, "left join lateral");
  EXPECT_EQ(cp.QueryReestrTable.at("r1").Query, "q");
  EXPECT_EQ(cp.Tabs.at(0).IdClsRoot, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(cp.IdClsRoot, (std::vector<int64_t>{10, 20}));
  // Each entry of composition is a list of free JSON values: entry 0 is [1, {"a": 2}], its element
  // 1 is the object, and "a" there is 2.
  EXPECT_EQ(cp.Composition.at(0).at(1).at("a").as_int64(), 2);
  // Kept as raw JSON so that an explicit false can be told from a missing key, which stays null as
  // on the next line.
  EXPECT_TRUE(cp.ConfirmBox.is_bool());
  EXPECT_TRUE(cp.DistributionByLines.is_null());
  // This depth is a string in the configuration and stays one, unlike the numeric sumcolumnround.
  EXPECT_EQ(cp.ExpandDepth, "2");
  // A face entry has settings of its own: it reads "fp" and 3 here, while the outer record in the
  // same text has "p" and 2.
  EXPECT_EQ(cp.Face.at(0).Rowspan.Part, "fp");
  EXPECT_EQ(cp.Face.at(0).Sumcolumnround, 3);
}

}  // namespace
}  // namespace tarvik::common
