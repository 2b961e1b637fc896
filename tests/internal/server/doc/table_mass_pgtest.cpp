// POST /doc/apply-mass-change and /documents/:idDoc/tables/:idTable/delete-all-rows: the rows
// each reloads with the client's filters, the JSON it hands to the database and its answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "tests/internal/server/api/v2/workspace_kit.h"
#include "tests/internal/server/doc/engine_v1_kit.h"

namespace tarvik::testing {
namespace {

using K = EngineV1Kit;
namespace json = boost::json;

// Sends the two mass operations over HTTP and checks both the reply and the JSON that the stubbed
// database functions were given. A test first fills a table with V1 or V2, which also record the
// row ids in ids_, then posts through Change or DeleteAll and looks at the last stub call with
// Sent. Results and errors scripted on db_ decide what the stubs answer, so a test that goes on
// after a scripted error clears it first where the next request would hit it.
constexpr int64_t kV2Table = 20000200;

class TableMass : public WorkspaceTest {
protected:
  // The kit works on *db_, so it is built only after the workspace is open. Each test runs on a
  // fresh fixture object, so ids_ starts empty.
  void SetUp() override {
    OpenWorkspace("table_mass", 4);
    kit_ = std::make_unique<EngineV1Kit>(*db_);
    kit_->Reset();
  }
  // A v1 table of three rows: an editable text column and a number column whose state forbids
  // editing, with a column menu entry that does not check it.
  void V1(const std::string& tableConfig = "{}") {
    kit_->Table(tableConfig);
    kit_->Column(5001, "Наименование", "discription", 14976);
    kit_->Column(5002, "Сумма", "sum1", 14993,
                 R"({"colMenu":[{"id":"m1","title":"Все","dontCheckReadOnly":true},{"id":"m2","title":"Как есть"}]})");
    kit_->State(5002, R"({"edit":false,"view":true,"visible":true})");
    // The text value carries its own single quotes while the number goes bare. The rows hold r01,
    // r02 and r03 with sums 1, 2 and 3, and ids_ keeps that order, so ids_[1] is the row r02.
    for (int i = 1; i <= 3; ++i)
      ids_.push_back(kit_->Row({{"discription", "'r0" + std::to_string(i) + "'"}, {"sum1", std::to_string(i)}}));
  }
  // The same kind of table for engine v2, chosen by versionTable in the table's config. Its three
  // texts differ so that a filter can pick out a single row.
  void V2() {
    kit_->Table(R"({"versionTable":2})", kV2Table);
    kit_->Column(6002, "Описание", "discription", 14976, "{}", "1", kV2Table);
    for (const char* name : {"'а'", "'б'", "'в'"}) ids_.push_back(kit_->Row({{"discription", name}}, K::kDoc, kV2Table));
  }
  // The fields are pasted in as raw JSON after id_param, so a non-empty value must begin with a
  // comma: ,"id_col":"5001" gives {"id_obj":...,"id_param":"20000100","id_col":"5001"}.
  Reply Change(const std::string& fields, const std::string& table = "20000100") {
    return As("POST", "/api/v2/doc/apply-mass-change",
              std::string(R"({"id_obj":")") + K::kDoc + R"(","id_param":")" + table + R"(")" + fields + "}");
  }
  // Here the document and the table travel in the path, and the body is a whole JSON object
  // instead of a fragment.
  Reply DeleteAll(const std::string& body = "{}", const std::string& table = "20000100",
                  const std::string& doc = K::kDoc, const std::string& version = "/api/v2") {
    return As("POST", version + "/documents/" + doc + "/tables/" + table + "/delete-all-rows", body);
  }
  // The JSON the stub was last given, decoded in its own key order.
  json::object Sent(const std::string& fn) {
    auto calls = db_->Calls(fn);
    // With no call recorded the result is an empty object, on which at() throws while contains()
    // is false.
    if (calls.empty()) return {};
    // Parsed twice: the recorded argument is a JSON string whose text is itself JSON. The outer
    // parse unwraps the string and the inner one yields the object.
    return json::parse(json::parse(calls.back()).as_string()).as_object();
  }
  // Keeps the object's own order, so comparing with a list checks the order of the keys as well as
  // their names.
  static std::vector<std::string> Keys(const json::object& o) {
    std::vector<std::string> keys;
    for (const auto& kv : o) keys.emplace_back(kv.key());
    return keys;
  }
  // Makes id lists comparable whatever order the rows were read in. An element that is not a
  // string is compared by its JSON text.
  static std::vector<std::string> Sorted(const json::value& list) {
    std::vector<std::string> out;
    for (const auto& v : list.as_array()) out.push_back(v.is_string() ? std::string(v.as_string()) : json::serialize(v));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> AllIds() {
    // Sorts a copy, because tests index ids_ by the order of insertion.
    auto s = ids_;
    std::sort(s.begin(), s.end());
    return s;
  }

  std::unique_ptr<EngineV1Kit> kit_;
  std::vector<std::string> ids_;
};

TEST_F(TableMass, MassChangeSendsTheCallerAndTheChosenRows) {
  V1();
  // The client's "zz" and "x" must not get through: id_row is replaced by the ids of the rows
  // reloaded and userId by the caller's own. columnFilter is missing from the expected keys, so it
  // is not forwarded.
  auto r = Change(R"(,"id_col":"5001","value":7,"userId":"x","id_row":["zz"],"columnFilter":{},"id_org":"o")");
  ASSERT_EQ(r.Code(), 0) << r.raw;
  EXPECT_EQ(json::serialize(r.Result()), std::string(R"({")") + K::kDoc + R"(":{}})");
  auto sent = Sent("doc SaveParametrs");
  EXPECT_EQ(Keys(sent), (std::vector<std::string>{"id_obj", "id_org", "id_col", "id_row", "id_param", "value", "filter",
                                                  "customFilter", "userId", "buttonAddId"}));
  EXPECT_EQ(sent.at("userId").as_string(), user_);
  EXPECT_TRUE(sent.at("customFilter").is_null());
  EXPECT_EQ(Sorted(sent.at("id_row")), AllIds());

  struct Case {
    const char* what;
    std::string fields;
    bool rows;  // every row, else no "id_row" key
  };
  // Column 5002 has "edit":false in its state, so the check leaves no row and the key is dropped.
  // Only m1 carries dontCheckReadOnly and skips the check; m2 and the unknown m9 do not. Column
  // 999 does not exist, so nothing forbids its rows and all three are sent.
  const std::vector<Case> cases = {
      {"every cell read-only", R"(,"id_col":"5002","value":1)", false},
      {"a menu entry that does not check", R"(,"id_col":"5002","id_menu":"m1","value":1)", true},
      {"a menu entry that checks", R"(,"id_col":"5002","id_menu":"m2","value":1)", false},
      {"a menu entry of no column", R"(,"id_col":"5002","id_menu":"m9","value":1)", false},
      {"no such column", R"(,"id_col":"999","value":1)", true},
  };
  for (const auto& c : cases) {
    auto a = Change(c.fields);
    ASSERT_EQ(a.Code(), 0) << c.what << " " << a.raw;
    auto s = Sent("doc SaveParametrs");
    if (c.rows) {
      ASSERT_TRUE(s.contains("id_row")) << c.what;
      EXPECT_EQ(Sorted(s.at("id_row")), AllIds()) << c.what;
    } else {
      EXPECT_FALSE(s.contains("id_row")) << c.what << " " << json::serialize(s);
    }
  }

  // Filters that leave no row send the client's list as it came.
  Change(R"(,"id_col":"5001","filter":"нет такой строки")");
  EXPECT_FALSE(Sent("doc SaveParametrs").contains("id_row"));
  Change(R"(,"id_col":"5001","filter":"нет такой строки","id_row":["r9"])");
  EXPECT_EQ(json::serialize(Sent("doc SaveParametrs").at("id_row")), R"(["r9"])");

  // A custom filter narrows the rows.
  Change(R"(,"id_col":"5001","customFilter":{"Наименование":"r02"})");
  // The custom filter is keyed by the column's label, not its id, and r02 is the second row added.
  EXPECT_EQ(Sorted(Sent("doc SaveParametrs").at("id_row")), std::vector<std::string>{ids_[1]});
}

TEST_F(TableMass, MassChangeOfATableIdThatIsNoNumber) {
  V1();
  auto r = As("POST", "/api/v3/doc/apply-mass-change", R"({"id_obj":")" + std::string(K::kDoc) + R"(","id_param":"abc"})");
  EXPECT_EQ(r.Code(), 0) << r.raw;
  // Reading the rows needs a number, so "abc" becomes 0 there, while the save function still gets
  // the text as the client sent it.
  EXPECT_EQ(LastArg("getTableRows", "id_prmt"), "0");
  EXPECT_EQ(Sent("doc SaveParametrs").at("id_param"), "abc");
}

// Engine v1's column edit check sees the changed column in place of a row id.
TEST_F(TableMass, MassChangeNamesTheColumnToTheColumnEditCheck) {
  V1();
  db_->Exec("update parameter set config = '{\"edit\":[]}' where id_prmt = 5001");
  ASSERT_EQ(Change(R"(,"id_col":"5002")").Code(), 0);
  // Exactly one call is expected although the table has three rows, since the check is made for
  // the column and not row by row.
  EXPECT_EQ(db_->Scalar("select count(*)::text from test_calls where fn = 'doc GetEdit' and args ->> 'idrow' = '5002' "
                        "and args ->> 'idcol' = '5001'"),
            "1");
}

TEST_F(TableMass, MassChangeFailuresAndResults) {
  V1();
  db_->ScriptRaise("getTableRows", "нельзя");
  auto v1 = Change(R"(,"id_col":"5001")");
  EXPECT_EQ(v1.Code(), 4000);
  // The reply carries a fixed message; the database's own text does not reach the client on this
  // path.
  EXPECT_EQ(v1.Msg(), "Ошибка при массовом изменении");
  // Without this the row read would go on failing and the save results below would not be reached.
  db_->ClearScripts();

  struct Case {
    const char* result;
    int code;
    std::string answer;  // the result, or the message of an error
  };
  // An "error" member turns into a failure with its text as the message. Any other object is
  // returned under the document id, and a result that is no object, such as [1], becomes null
  // there.
  const std::vector<Case> cases = {
      {R"({"error":"E"})", 4000, "E"},
      {R"({"warning":"w"})", 0, std::string(R"({")") + K::kDoc + R"(":{"warning":"w"}})"},
      {"[1]", 0, std::string(R"({")") + K::kDoc + R"(":null})"},
  };
  for (const auto& c : cases) {
    db_->ScriptResult("doc SaveParametrs", c.result);
    auto r = Change(R"(,"id_col":"5001")");
    ASSERT_EQ(r.Code(), c.code) << c.result << " " << r.raw;
    EXPECT_EQ(c.code ? r.Msg() : json::serialize(r.Result()), c.answer) << c.result;
  }
  // A failure of the save itself has its own code and message, distinct from the 4000 given when
  // reading the rows fails.
  db_->ScriptRaise("doc SaveParametrs", "сбой", "XX000");
  auto failed = Change(R"(,"id_col":"5001")");
  EXPECT_EQ(failed.Code(), 4002);
  EXPECT_EQ(failed.Msg(), "Возникла ошибка при загрузке таблицы");
  auto wrong = As("POST", "/api/v2/doc/apply-mass-change", "[]");
  EXPECT_EQ(wrong.Code(), 4006);
}

TEST_F(TableMass, EngineV2Failures) {
  V2();
  // Raised without an explicit SQLSTATE, the text is passed to the client as it is. With XX000,
  // further down, a fixed message replaces it.
  db_->ScriptRaise("pglobal.get_pseudotreev2", "Нет доступа");
  EXPECT_EQ(Change(R"(,"id_col":"6002")", "20000200").Msg(), "Нет доступа");
  EXPECT_EQ(DeleteAll("{}", "20000200").Msg(), "Нет доступа");
  db_->ClearScripts();
  db_->ScriptRaise("pglobal.get_pseudotreev2", "внутренняя ошибка", "XX000");
  // Both requests are sent while the list is built, before the first check in the body runs.
  for (auto r : {Change(R"(,"id_col":"6002")", "20000200"), DeleteAll("{}", "20000200")}) {
    EXPECT_EQ(r.Code(), 4000) << r.raw;
    EXPECT_EQ(r.Msg(), "Ошибка при загрузке таблицы");
  }
  // A failed read must stop the operation before anything is changed or deleted.
  EXPECT_TRUE(db_->Calls("doc SaveParametrs").empty());
  EXPECT_TRUE(db_->Calls("docTableMassDelete").empty());
}

TEST_F(TableMass, DeleteAllSendsTheRowsRead) {
  V1();
  // Deletion rejects a malformed document or table id from the path, whereas the mass change
  // accepts "abc" as a table id.
  for (const auto& [doc, table] : {std::pair{"x", "20000100"}, std::pair{K::kDoc, "t"}}) {
    auto r = DeleteAll("{}", table, doc);
    EXPECT_EQ(r.status, 422) << doc << table;
    EXPECT_EQ(r.Code(), 4005);
    EXPECT_EQ(r.Msg(), "Переданы неверные параметры");
  }
  for (const auto& version : kBothVersions) {
    // The body tries to override the document, the user and the rows; the path, the caller and the
    // reloaded rows win.
    auto r = DeleteAll(R"({"id_row":["zz"],"userId":"x","id_obj":"y"})", "20000100", K::kDoc, version);
    ASSERT_EQ(r.Code(), 0) << r.raw;
    auto sent = Sent("docTableMassDelete");
    EXPECT_EQ(Keys(sent), (std::vector<std::string>{"id_obj", "id_param", "filter", "customFilter", "id_row", "userId",
                                                    "hardFilter"}));
    EXPECT_EQ(sent.at("id_obj"), K::kDoc);
    EXPECT_EQ(sent.at("id_param"), "20000100");
    EXPECT_EQ(sent.at("userId").as_string(), user_);
    EXPECT_EQ(Sorted(sent.at("id_row")), AllIds());
  }
  // When the filter leaves no row, the client's list is dropped too. The mass change differs here:
  // it sends that list on.
  DeleteAll(R"({"id_row":["zz"],"filter":"нет такой строки"})");
  EXPECT_FALSE(Sent("docTableMassDelete").contains("id_row"));
  DeleteAll(R"({"customFilter":{"Наименование":"r03"}})");
  EXPECT_EQ(Sorted(Sent("docTableMassDelete").at("id_row")), std::vector<std::string>{ids_[2]});

  db_->ScriptRaise("getTableRows", "нельзя");
  auto v1 = DeleteAll();
  EXPECT_EQ(v1.Code(), 4000);
  EXPECT_EQ(v1.Msg(), "Ошибка при массовом удалении");
}

TEST_F(TableMass, DeleteAllResults) {
  V1();
  struct Case {
    const char* result;
    int code;
    std::string check;  // the message of an error, else a member the object has
  };
  // Only a boolean true in refreshMenu is exchanged for a "menu" member. False and the number 1
  // stay in the answer as they came.
  for (const auto& c : std::vector<Case>{{R"({"error":"E"})", 4000, "E"},
                                        {R"({"warning":"w"})", 0, "warning"},
                                        {R"({"refreshMenu":false})", 0, "refreshMenu"},
                                        {R"({"refreshMenu":true})", 0, "menu"},
                                        {R"({"refreshMenu":1})", 0, "refreshMenu"}}) {
    db_->ScriptResult("docTableMassDelete", c.result);
    auto r = DeleteAll();
    ASSERT_EQ(r.Code(), c.code) << c.result << " " << r.raw;
    if (c.code) {
      EXPECT_EQ(r.Msg(), c.check);
      // An error reply has been checked by its message, so the look at the result object below is
      // skipped.
      continue;
    }
    const auto& o = r.Result().at(K::kDoc).as_object();
    EXPECT_TRUE(o.contains(c.check)) << c.result << " " << r.raw;
    EXPECT_EQ(o.contains("menu"), c.check == "menu") << c.result;
    EXPECT_EQ(o.contains("refreshMenu"), c.check == "refreshMenu") << c.result;
  }
}

TEST_F(TableMass, DeleteAllReadsTheRowsWithTheFiltersShown) {
  V2();
  auto r = DeleteAll(R"({"columnFilter":{"6002":"б"}})", "20000200");
  ASSERT_EQ(r.Code(), 0) << r.raw;
  // The fixture's engine v2 rows carry ids of their own: one row passes each filter.
  const auto first = Sorted(Sent("docTableMassDelete").at("id_row"));
  EXPECT_EQ(first.size(), 1u);
  DeleteAll(R"({"extendedFilter":{"6002":{"items":[{"condition":"equal","type":"text","value":"в"}],"mode":"and"}}})",
            "20000200");
  // Kept in a variable because the next deletion changes what Sent returns, and the last checks
  // need this request's JSON.
  const auto sent = Sent("docTableMassDelete");
  const auto second = Sorted(sent.at("id_row"));
  EXPECT_EQ(second.size(), 1u);
  // The first filter matches "б" and the second "в", so equal ids would mean that one of the
  // filters was not applied.
  EXPECT_NE(first, second);
  DeleteAll("{}", "20000200");
  EXPECT_EQ(Sent("docTableMassDelete").at("id_row").as_array().size(), 3u);
  EXPECT_FALSE(sent.contains("columnFilter"));
  // The extended filter only chooses the rows to read; the database function receives the
  // resulting ids without it.
  EXPECT_FALSE(sent.contains("extendedFilter"));
}

}  // namespace
}  // namespace tarvik::testing
