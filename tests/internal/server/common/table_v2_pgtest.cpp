// Engine v2 on the fixture database: what the column query, the pseudo-tree function and the
// row query get (the golden table), paging, the first run and a manual reload, the filters as the
// database runs them, the fields, header and mode of the answer, the cells with their rights and
// decorations, service tables, failures, and calls side by side that share a row context.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <thread>

#include "internal/server/common/table_v2_engine.h"
#include "pkg/global/json.h"
#include "tests/internal/server/common/predicate_kit.h"
#include "tests/internal/server/doc/engine_v1_kit.h"

namespace tarvik::common {
namespace {

namespace json = boost::json;
using tarvik::testing::EngineV1Kit;
using tarvik::testing::LastCall;
using K = EngineV1Kit;

// The id is repeated as the literal 20000200 in the expected SQL and in an update below, which
// must change along with it.
constexpr int64_t kTable = 20000200;
constexpr const char* kMember = "6b3a6d4e-0000-4000-8000-0000000000c1";

// What one call leaves behind. The answer is the table's JSON parsed again, so tests can compare
// both the fields of Table and what a client would receive; items stays empty when the answer says
// null.
struct Ran {
  global::Status status;
  Table table;
  std::string sql;
  json::object answer;
  json::array items;
  std::vector<std::string> keys;
};

class EngineV2 : public tarvik::testing::StubSuite {
protected:
  // The kit's reset comes before the member object is inserted. The deletes clear what single
  // tests add by hand: rights, service definitions and rows, and the applied system 77.
  void SetUp() override {
    StubSuite::SetUp();
    kit_.Reset();
    Db().ExecScript(
        "delete from test_row_context; delete from test_cell_rights; delete from object_relation_count_service;"
        "delete from p_serv; delete from applied_system where id_appl_sstm = 77;");
    // The value 2 in act matters: the golden query gives a link to such an object the line-through
    // decoration.
    Db().Exec("insert into object (id_obj, id_cls, name, act) values ($1::uuid, 7700, 'Контрагент', 2)", {kMember});
  }

  // The golden table: a row-object link on id_obj_mem and a text column on discription.
  void Golden(const std::string& tableConfig = R"({"versionTable":2})", const std::string& linkConfig = "{}",
              const std::string& textConfig = "{}") {
    kit_.Table(tableConfig, kTable);
    // The type id decides how a column is read: 14994 is reported to the database as a link and
    // 14976 as text. The string before the table id is the column's order.
    kit_.Column(6001, "Контрагент", "id_obj_mem", 14994, linkConfig, "1", kTable);
    kit_.Column(6002, "Описание", "discription", 14976, textConfig, "2", kTable);
  }
  // n rows r01, r02, ... of the document, each linking the member object.
  void Rows(int n) {
    for (int i = 1; i <= n; ++i) {
      char name[16];  // room for any int
      // Two digits with a leading zero make text order equal to number order, up to 99 rows.
      std::snprintf(name, sizeof name, "r%02d", i);
      // Cell values are SQL expressions, so a text brings its own quotes; that is what lets a test
      // pass a bare NULL.
      kit_.Row({{"discription", std::string("'") + name + "'"}, {"id_obj_mem", std::string("'") + kMember + "'"}},
               K::kDoc, kTable);
    }
  }

  // Reads the configuration back from the database, so a test that updates it with SQL gets the
  // new one. The id is set by hand afterwards, and Run takes the table's IdPrmt from it. The table
  // name is joined into the query, so it must be a name written in the test.
  static ConfigParam Stored(int64_t id = kTable, const std::string& table = "parameter") {
    ConfigParam cp = DecodeConfigParam(Db().Scalar("select config::text from " + table + " where id_prmt = $1::bigint",
                                                   {std::to_string(id)}))
                         .value;
    cp.IdPrmt = id;
    return cp;
  }

  // Runs the engine as K::kUser and gathers the outcome. A blank IdObj or IdPrmt is filled in for
  // the test, others are kept. The default configuration is evaluated anew at each call, so it
  // reflects updates made since the last run.
  static Ran Run(Table t = {}, bool all = false, std::string_view kind = kOwnerDoc, ConfigParam cp = Stored()) {
    Ran out;
    if (t.IdObj.empty()) t.IdObj = K::kDoc;
    if (t.IdPrmt.empty()) t.IdPrmt = std::to_string(cp.IdPrmt);
    {
      // The engine works on t itself, and its results are read from t below. The inner block ends
      // the engine's life before t is written out and moved away.
      V2Engine e(kind, K::kUser, t, all, {"main", {}}, std::move(cp));
      out.status = e.Run();
      // Render follows only a successful Run, and its own failure then becomes the status. The
      // query and the keys are taken in either case.
      if (out.status.ok()) out.status = e.Render();
      out.sql = e.RowQuery();
      out.keys = e.Query().keys;
    }
    std::string text;
    EXPECT_TRUE(AppendTable(text, t).ok());
    out.answer = json::parse(text).as_object();
    // A table without rows answers null, which is not an array and must not be read as one.
    if (const auto* items = out.answer.if_contains("items"); items && items->is_array()) out.items = items->as_array();
    out.table = std::move(t);
    return out;
  }

  // Gives one argument of the latest recorded call as JSON text, so a string keeps its quotes and
  // the number 77 differs from the text "77". The two bracketed results separate a call that never
  // happened from an argument that was not passed.
  static std::string Arg(const std::string& fn, const std::string& arg) {
    const auto call = LastCall(Db(), fn);
    if (call.is_null()) return "<no call>";
    const auto* v = call.as_object().if_contains(arg);
    return v ? json::serialize(*v) : "<absent>";
  }
  static std::vector<std::string> Values(const Ran& r, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& row : r.items) {
      const auto& v = row.at(key).at("value");
      // Strings are taken bare and other kinds as JSON text, so a null cell reads as null.
      out.push_back(v.is_string() ? std::string(v.as_string()) : json::serialize(v));
    }
    return out;
  }

  EngineV1Kit kit_{Db()};
};

TEST_F(EngineV2, GoldenTable) {
  Golden();
  // Twelve rows against a page of ten: the page holds 10 items while TotalRows counts 12. The row
  // of the other document added next must appear in neither number.
  Rows(12);
  kit_.Row({{"discription", "'чужая'"}}, K::kOtherDoc, kTable);
  Table t;
  t.CurrentPage = 1;
  t.PerPage = 10;
  auto r = Run(std::move(t));
  ASSERT_TRUE(r.status.ok()) << r.status.error().Message();
  // The fragment starts at from because the text before it is the head given by the pseudo-tree
  // function. The table id is written into the query, while the document and the user are bound as
  // :id_obj and :userId.
  EXPECT_NE(r.sql.find(
                " from (select orc.id_obj_rlt_cnt id,\njsonb_build_object('value', coalesce(o6001.name, o6001.code_cond, "
                "o6001.code), 'id', orc.id_obj_mem, 'text-decoration', case when o6001.act = 2 then 'line-through' "
                "end, 'IsAccessClass', pobj.is_access_class(:userId::uuid, o6001.id_obj)) as \"6001\",\n"
                "jsonb_build_object('value', orc.discription, 'filter', orc.discription) as \"6002\"\n"
                " from object_relation_count orc \nleft join object o6001 on (o6001.id_obj = orc.id_obj_mem)\n"
                " where orc.id_prmt = 20000200 and orc.id_obj_own = :id_obj::uuid) d  where 1 = 1  "),
            std::string::npos)
      << r.sql;
  EXPECT_EQ(Arg("pglobal.get_pseudotreev2", "currentpage"), "1");
  EXPECT_EQ(Arg("pglobal.get_pseudotreev2", "perpage"), "10");
  EXPECT_EQ(Arg("pglobal.get_pseudotreev2", "jscolumns"), R"(["6001","6002"])");
  // The request names no sort, so the first column is used; false means ascending, as the run with
  // a descending sort shows by sending true.
  EXPECT_EQ(Arg("pglobal.get_pseudotreev2", "jssort"), R"([{"6001":false}])");
  EXPECT_EQ(Arg("pglobal.get_pseudotreev2", "jstypecolumn"), R"({"6001":"link","6002":"text"})");
  EXPECT_EQ(Arg("pglobal.get_pseudotreev2", "jsgroups"), "null");
  EXPECT_EQ(Arg("pglobal.get_pseudotreev2", "hiddencolumns"), "null");
  EXPECT_EQ(Arg("pglobal.get_pseudotreev2", "targettype"), R"("doc")");
  EXPECT_EQ(r.table.SortBy, "6001");
  EXPECT_EQ(r.table.TotalRows, 12);
  EXPECT_EQ(r.table.TotalGroups, 0);
  EXPECT_FALSE(r.table.FirstRun);
  ASSERT_EQ(r.items.size(), 10u);
  EXPECT_EQ(r.items[0].at("c1").at("value"), "Контрагент");
  EXPECT_EQ(r.items[0].at("c1").at("value_id"), kMember);
  EXPECT_EQ(r.items[0].at("c1").at("style").at("text-decoration"), "line-through");
  // The request left IdOrg blank: the engine supplies it to the row query and also leaves it in
  // the table.
  EXPECT_EQ(Arg("getTableRows ver2", "idorg"), std::string("\"") + K::kOrg + "\"");
  EXPECT_EQ(r.table.IdOrg, K::kOrg);

  // Every row: page 0 for the function, the page answered as it came.
  Table all;
  all.CurrentPage = 2;
  all.PerPage = 10;
  // The second argument asks for all rows, which overrides the requested page 2 of 10.
  auto a = Run(std::move(all), true);
  ASSERT_TRUE(a.status.ok()) << a.status.error().Message();
  EXPECT_EQ(Arg("pglobal.get_pseudotreev2", "currentpage"), "0");
  EXPECT_EQ(a.items.size(), 12u);
  EXPECT_EQ(a.table.CurrentPage, 2);

  // No head: the engine's own query, ordered by the second column.
  Db().ScriptResult("pglobal.get_pseudotreev2", R"({"head": ""})");
  auto plain = Run();
  ASSERT_TRUE(plain.status.ok()) << plain.status.error().Message();
  EXPECT_TRUE(plain.sql.starts_with("select * from (\nselect orc.id_obj_rlt_cnt id,")) << plain.sql;
  // Position 1 is the row id, so position 2 is the first column of the table.
  EXPECT_TRUE(plain.sql.ends_with("\norder by 2 ")) << plain.sql;
  EXPECT_EQ(plain.items.size(), 12u);
  EXPECT_EQ(plain.table.TotalRows, 0);  // no tableinfo
}

TEST_F(EngineV2, FiltersRunInTheDatabase) {
  Golden();
  Rows(3);
  kit_.Row({{"discription", "'aXb'"}}, K::kDoc, kTable);
  kit_.Row({{"discription", "NULL"}}, K::kDoc, kTable);
  Table search;
  // The star stands for any run of characters: a*b finds aXb and none of r01, r02 and r03.
  search.Filter = "a*b";
  auto s = Run(std::move(search));
  ASSERT_TRUE(s.status.ok()) << s.status.error().Message();
  EXPECT_EQ(Values(s, "c2"), (std::vector<std::string>{"aXb"}));
  EXPECT_EQ(s.sql.find("a%b"), std::string::npos) << "the search is bound, not written";

  Table empty;
  empty.ColumnFilter = {{"6002", "=пусто"}};
  auto e = Run(std::move(empty));
  ASSERT_TRUE(e.status.ok()) << e.status.error().Message();
  // Of the five rows only the one with NULL in discription is empty.
  EXPECT_EQ(e.items.size(), 1u);

  Table ext;
  // All of r01, r02 and r03 start with r0 and only r02 ends with 2, so "and" leaves a single row;
  // joining with "or" would give three.
  ext.ExtendedFilter = {{"6002", {{{"start-with", "text", "r0", false}, {"end-with", "text", "2", false}}, "and"}}};
  auto x = Run(std::move(ext));
  ASSERT_TRUE(x.status.ok()) << x.status.error().Message();
  EXPECT_EQ(Values(x, "c2"), (std::vector<std::string>{"r02"}));

  // A key that is no column is refused before anything runs.
  Db().ClearCalls();
  Table evil;
  evil.ExtendedFilter = {{"x\" or 1=1 --", {{{"empty", "text", "", false}}, "and"}}};
  auto bad = Run(std::move(evil));
  EXPECT_FALSE(bad.status.ok());
  // The call log was emptied just before this run, so an empty list shows that this very request
  // stopped ahead of the function.
  EXPECT_TRUE(Db().Calls("pglobal.get_pseudotreev2").empty());
  // A sort key that is no column goes to the function as a value (whose tail here then names a
  // column the query lacks); the engine's own order text refuses it.
  Table sorted;
  sorted.SortBy = "x\" desc";
  // The table is passed by copy here because the same request runs once more below, with the empty
  // head that makes the engine write the order itself.
  EXPECT_FALSE(Run(sorted).status.ok());
  EXPECT_EQ(Arg("pglobal.get_pseudotreev2", "jssort"), R"([{"x\" desc":false}])");
  Db().ScriptResult("pglobal.get_pseudotreev2", R"({"head": ""})");
  EXPECT_FALSE(Run(std::move(sorted)).status.ok());
}

TEST_F(EngineV2, FirstRunAndManualReload) {
  // The stored sort is what a first run falls back on, since the request brings none: it must come
  // out as SortBy 6002 with SortDesc set.
  Golden(R"({"versionTable":2,"sortV2":[{"id":"6002","order":"desc"}]})");
  Rows(2);
  // The scripted results take the place of the stored first-run settings: hidden columns, groups
  // and the default filter, each found under the title of its query text.
  Db().ScriptResult("Получение скрытых колонок для таблиц документов", R"(["6002"])");
  Db().ScriptResult("first groups doc", R"([[{"id":"6001"}]])");
  Db().ScriptResult("Получение сложного фильтра по умолчанию для таблиц", R"({"6002":[{"condition":"empty","type":"text","value":""}]})");
  Table t;
  t.FirstRun = true;
  auto r = Run(std::move(t));
  ASSERT_TRUE(r.status.ok()) << r.status.error().Message();
  EXPECT_EQ(r.table.SortBy, "6002");
  EXPECT_TRUE(r.table.SortDesc);
  EXPECT_EQ(Arg("pglobal.get_pseudotreev2", "jssort"), R"([{"6002":true}])");
  EXPECT_EQ(Arg("pglobal.get_pseudotreev2", "jsgroups"), R"([[{"id":"6001"}]])");
  EXPECT_EQ(Arg("pglobal.get_pseudotreev2", "hiddencolumns"), R"(["6002"])");
  EXPECT_EQ(r.table.HardFilter.at("6002").size(), 1u);
  // Both rows come back although the default filter asks for an empty 6002: on this run the filter
  // is handed to the client in HardFilter without narrowing the rows. The hidden column still has
  // its cells.
  EXPECT_EQ(Values(r, "c2"), (std::vector<std::string>{"r02", "r01"}));
  EXPECT_EQ(json::serialize(r.answer.at("fields").at(0).at("collapsable")), "true");
  // The flag is cleared in the answer, so a table sent back as it came is no longer a first run.
  EXPECT_FALSE(r.table.FirstRun);

  Db().ClearCalls();
  // The scripted groups and filters of the first half would otherwise answer in the second half
  // too.
  Db().ClearScripts();
  Db().Exec("update parameter set config = config || '{\"manualReload\": true}' where id_prmt = 20000200");
  Db().ScriptResult("pglobal.get_pseudotreev2default", R"([[{"id":"6002"}]])");
  Table manual;
  manual.FirstRun = true;
  auto m = Run(std::move(manual));
  ASSERT_TRUE(m.status.ok()) << m.status.error().Message();
  // A manual reload answers the columns without data: the query names every key with a null value
  // and its condition is false. The groups come from the default function, and the usual
  // pseudo-tree function is not called.
  EXPECT_EQ(m.sql,
            "select null id,jsonb_build_object('value', null) as\"6001\",jsonb_build_object('value', null) as\"6002\" "
            "where 1 = 0");
  EXPECT_TRUE(Db().Calls("pglobal.get_pseudotreev2").empty());
  EXPECT_EQ(Arg("pglobal.get_pseudotreev2default", "jscolumns"), R"(["6001","6002"])");
  EXPECT_EQ(json::serialize(m.answer.at("groups")), R"([[{"id":"6002"}]])");
  // No rows means null here and not an empty array.
  EXPECT_TRUE(m.answer.at("items").is_null());
  EXPECT_EQ(m.table.TotalRows, 0);
}

TEST_F(EngineV2, FieldsHeaderAndHidden) {
  Golden(R"({"versionTable":2})", "{}",
         R"j({"nonVisibleByDefault":true,"face":[{"valueDynamic":"jsonb_build_object('value', orc.discription, 'sumcolumn', 12.5)","sumcolumn":true}],
             "colMenu":[{"id":"a","title":"Да","check":"test_menu_yes"},{"id":"b","title":"Нет","check":"test_menu_no"},{"id":"c","title":"Всегда"}]})j");
  Rows(1);
  // The function may return keys of its own: 9 belongs to no configured column but still takes the
  // second place. So the fields are c1 and c3, and the value of 9 lands in the row under an empty
  // key.
  Db().ScriptResult("pglobal.get_pseudotreev2",
                    R"j({"keys":["6001","9","6002"],"head":"select d.*, 1 as \"9\", jsonb_build_object('countStrAll', (count(*) over ())::text, 'countStr', '1') tableinfo"})j");
  Db().ScriptResult("pglobal.multi_level_header_4", R"([[{"caption":"Верх"}],[{"caption":"Середина"}]])");
  auto r = Run();
  ASSERT_TRUE(r.status.ok()) << r.status.error().Message();
  const auto& fields = r.answer.at("fields").as_array();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].at("key"), "c1");
  EXPECT_EQ(fields[1].at("key"), "c3");
  // The sum 12.5 travels in the sumcolumn member of the cell and is joined to the caption with the
  // same mark that SumLabel writes.
  EXPECT_EQ(fields[1].at("label"), "Описание[br]∑[bs]12.5");
  // A menu entry stays when its check answers yes or when it has none; entry b is dropped.
  EXPECT_EQ(json::serialize(fields[1].at("colMenu")),
            R"([{"title":"Да","id":"a"},{"title":"Всегда","id":"c"}])");
  EXPECT_EQ(r.items.at(0).at("").at("value"), 1);
  EXPECT_EQ(json::serialize(r.answer.at("hiddenFields")), R"(["6002"])");
  // Two header rows come from the function and the row of fields is added as the third.
  EXPECT_EQ(r.answer.at("composition").as_array().size(), 3u);
  EXPECT_EQ(Arg("pglobal.multi_level_header_4", "jscolumn"), R"(["6001","6002"])");
  EXPECT_EQ(r.table.TotalRows, 1);
  EXPECT_EQ(r.table.TotalGroups, 0);

  Table sent;
  // An empty list from the client counts as a choice: it wins over nonVisibleByDefault, which hid
  // 6002 when nothing was sent.
  sent.HiddenFields = std::vector<std::string>{};
  auto kept = Run(std::move(sent));
  ASSERT_TRUE(kept.status.ok());
  EXPECT_EQ(json::serialize(kept.answer.at("hiddenFields")), "[]");
}

TEST_F(EngineV2, Modes) {
  struct Case {
    const char* what;
    std::string tableConfig;
    bool link;
    std::function<void()> script;
    int64_t mode;
  };
  // The configured mode is only a starting point. It holds as 2 when a row-object column exists
  // and becomes -1 without one. Mode 3 also needs a root class and an organisation other than -1,
  // and a changemode text that yields nothing gives 0.
  const std::vector<Case> cases{
      {"no row-object column", R"({"versionTable":2,"mode":2})", false, [] {}, -1},
      {"configured mode", R"({"versionTable":2,"mode":2})", true, [] {}, 2},
      {"add refused, delete allowed", R"({"versionTable":2,"add":[]})", true,
       [] {
         // Refusing to add while allowing to delete gives mode 4, a combination of two separate
         // rights.
         Db().ScriptResult("doc GetAdd", "false");
         Db().ScriptResult("doc GetDelTable", "true");
       },
       4},
      {"mode 3, no class", R"({"versionTable":2,"mode":3,"id_cls_root":[5]})", true,
       [] { Db().ScriptResult("getlistdoc one class", R"([{"org":"-1"}])"); }, -1},
      {"mode 3", R"({"versionTable":2,"mode":3,"id_cls_root":[5]})", true,
       [] { Db().ScriptResult("getlistdoc one class", R"([{"org":"7"}])"); }, 3},
      {"mode 3 without a root class", R"({"versionTable":2,"mode":3})", true, [] {}, -1},
      {"changemode without a row", R"({"versionTable":2,"mode":2,"changemode":"тест смена режима"})", true,
       [] { Db().ScriptNull("тест смена режима"); }, 0},
  };
  // Columns and scripted answers of one case would otherwise leak into the next.
  for (const auto& c : cases) {
    kit_.Reset();
    Db().ClearScripts();
    kit_.Table(c.tableConfig, kTable);
    if (c.link) kit_.Column(6001, "Контрагент", "id_obj_mem", 14994, "{}", "1", kTable);
    kit_.Column(6002, "Описание", "discription", 14976, "{}", "2", kTable);
    c.script();
    auto r = Run();
    ASSERT_TRUE(r.status.ok()) << c.what << ": " << r.status.error().Message();
    EXPECT_EQ(r.table.Mode, c.mode) << c.what;
    EXPECT_EQ(r.table.VersionTable, 2) << c.what;
    EXPECT_TRUE(r.answer.at("items").is_null()) << c.what;
  }
}

TEST_F(EngineV2, CellsAndTheirRights) {
  Golden(R"({"versionTable":2})",
         R"j({"menu":[{"id":"m1","title":"Открыть"}],"face":[{"valueDynamic":"case when orc.id_obj_mem is not null then jsonb_build_object('value', o.name, 'id', orc.id_obj_mem) end"}]})j",
         R"j({"readonly":true,"text_decoration_line_through":[],"applyDecorationToAll":true,
             "stylelevel":{"1":{"color":"red"},"-":{"color":"blue"}},
             "face":[{"valueDynamic":"jsonb_build_object('value', orc.discription, 'edit', true)","readonly":true}]})j");
  kit_.Column(6003, "Ещё", "discript2", 14976,
              R"({"visibleCell":[],"decoration":[{"condition":"a","class":"ca"},{"condition":"b","class":"cb"}]})",
              "3", kTable);
  kit_.Column(6004, "Составное", "discription", 1500030, "{}", "4", kTable);
  kit_.Column(6005, "Группа", "discription", 14976,
              R"j({"face":[{"valueDynamic":"jsonb_build_object('value', 'Г', 'rowspan', 2, 'rn', case when orc.discription = 'r1' then 1 else 2 end)"}]})j",
              "5", kTable);
  // The returned ids let the rights below be set for one row at a time: r1 has a link and r2 has
  // none.
  const std::string withLink =
      kit_.Row({{"discription", "'r1'"}, {"id_obj_mem", std::string("'") + kMember + "'"}}, K::kDoc, kTable);
  const std::string empty = kit_.Row({{"discription", "'r2'"}}, K::kDoc, kTable);
  // Each entry answers one predicate for one row and column. Hence 6003 is hidden in r2 only,
  // decoration b holds for r1 only, and r1 alone is spared the strike-through, since r2 has no
  // entry to answer true.
  Db().ExecScript("insert into test_cell_rights (title, idrow, idcol, cond, answer) values ('doc GetVisibleCell', '" +
                  empty + "', 6003, '', false), ('doc GetDecoration cells', '" + withLink +
                  "', 6003, 'b', true), ('doc GetTextDecorationLineThrough', '" + withLink + "', 6002, '', true)");
  // The composite of the database: a read-only link to the first row.
  Db().ScriptResult("pparam.composite",
                    R"({"type":"link","value":"Составное","value_id":")" + withLink + R"(","readonly":true})");
  Db().ScriptResult("pglobal.get_pseudotreev2",
                    R"j({"tail":"order by d.\"6002\"->>'value'","head":"select d.*, jsonb_build_object('countStrAll', (count(*) over ())::text, 'lev', case when d.\"6002\"->>'value' = 'r1' then 1 else 2 end) tableinfo"})j");
  auto r = Run();
  ASSERT_TRUE(r.status.ok()) << r.status.error().Message();
  // The scripted tail orders by column 6002, so r1 is items[0] and r2 is items[1] in all checks
  // below.
  ASSERT_EQ(r.items.size(), 2u);
  const auto& first = r.items[0].as_object();
  const auto& second = r.items[1].as_object();
  // The id answered is the one produced by the row context text, with its ctx prefix, and not the
  // bare id of the row.
  EXPECT_EQ(first.at("id").at("value"), json::value("ctx " + withLink));
  // An editable link without a value: null and no menu; with a value: its menu.
  EXPECT_TRUE(second.at("c1").at("value").is_null());
  EXPECT_FALSE(second.at("c1").as_object().contains("menu"));
  EXPECT_EQ(first.at("c1").at("menu").at(0).at("id"), "m1");
  // Read-only by its face, editable by the source's "edit".
  EXPECT_EQ(first.at("c2").at("readonly"), false);
  // Struck through from the second column on in the row whose predicate answers false.
  EXPECT_FALSE(first.at("c2").as_object().contains("style"));
  // The strike starts at the column that declares it and, because of applyDecorationToAll, goes on
  // to later ones such as c4; c1 stands before it and stays plain.
  EXPECT_EQ(second.at("c2").at("style").at("text-decoration"), "line-through");
  EXPECT_FALSE(second.at("c1").as_object().contains("style"));
  EXPECT_EQ(second.at("c4").at("style").at("text-decoration"), "line-through");
  // The style is looked up by the level in tableinfo: r1 has level 1 and gets red, r2 has level 2,
  // which has no entry of its own, and falls to the one named "-".
  EXPECT_EQ(json::serialize(first.at("c2").at("style2")), R"({"color":"red"})");
  EXPECT_EQ(json::serialize(second.at("c2").at("style2")), R"({"color":"blue"})");
  // Hidden cell; decorations: the second entry holds for the first row, none for the second.
  EXPECT_EQ(json::serialize(second.at("c3")), R"({"readonly":true,"type":"text","value":""})");
  EXPECT_EQ(first.at("c3").at("class"), "cb");
  // The composite of the database: a link, its id, no access.
  EXPECT_EQ(first.at("c4").at("type"), "link");
  EXPECT_EQ(first.at("c4").at("value"), "Составное");
  EXPECT_EQ(first.at("c4").at("access"), false);
  EXPECT_EQ(first.at("c4").at("value_id"), json::value(withLink));
  // A row span: the first row's cell carries its size, the later row no cell.
  EXPECT_EQ(json::serialize(first.at("c5").at("rowspan")), "2");
  // The cell is written where rn is 1. In r2 rn is 2, so the place is already covered by the span
  // from above.
  EXPECT_FALSE(second.contains("c5"));
  // The edit right saw the row being rendered.
  for (const auto& call : Db().Calls("context seen")) {
    const auto c = json::parse(call).as_object();
    EXPECT_EQ(c.at("context"), c.at("idrow")) << call;
  }
}

TEST_F(EngineV2, EveryColumnTypeRuns) {
  kit_.Table(R"({"versionTable":2})", kTable);
  // The text ends in a line comment, so its closing newline has to survive when the text is placed
  // inside a larger query; otherwise the comment would swallow what follows.
  tarvik::testing::BodySwap choice(Db(), "тест выбор суммы", "select 7::numeric id, 'семь' vl -- выбор\n");
  kit_.Column(6101, "Выбор", "sum1", 14993, R"({"queryselect":"тест выбор суммы"})", "1", kTable);
  kit_.Column(6102, "Ссылка", "id_obj_mem", 14997, R"({"face":[{"type":"text"}]})", "2", kTable);
  kit_.Column(6103, "Дата", "d1", 16060, R"({"format":"mm.yyyy"})", "3", kTable);
  kit_.Column(6104, "Флаг", "bool1", 1500027, "{}", "4", kTable);
  kit_.Column(6105, "Параметры", "struct1", 1500042, "{}", "5", kTable);
  kit_.Column(6106, "Период", "d2", 1500043, "{}", "6", kTable);
  kit_.Column(6107, "Кнопка", "discription", 10000000110, R"({"face":[{"value_id":"orc.id_obj_mem"}]})", "7",
              kTable);
  kit_.Column(6108, "Число", "sum1", 14993, R"({"face":[{"sumcolumnround":1}]})", "8", kTable);
  kit_.Row({{"sum1", "7"}, {"id_obj_mem", std::string("'") + kMember + "'"}, {"d1", "'2026-03-05'"},
            {"bool1", "true"}, {"struct1", "'[\"6104\"]'"}, {"d2", "'2026-04-01'"}},
           K::kDoc, kTable);
  auto r = Run();
  ASSERT_TRUE(r.status.ok()) << r.status.error().Message() << "\n" << r.sql;
  ASSERT_EQ(r.items.size(), 1u);
  const auto& row = r.items[0].as_object();
  // The stored number 7 is matched to the id of the choice query, and the cell shows its text.
  EXPECT_EQ(row.at("c1").at("value"), "семь");
  EXPECT_EQ(row.at("c2").at("value"), "Контрагент");
  // The face turns the link column into text: the name is still resolved, but no id goes with it.
  EXPECT_FALSE(row.at("c2").as_object().contains("value_id"));
  // The configured mm.yyyy is applied to 2026-03-05 and goes out in the field as MM.YYYY.
  EXPECT_EQ(row.at("c3").at("value"), "03.2026");
  EXPECT_EQ(row.at("c4").at("value"), true);
  // The stored list holds bare column ids; each label is put together from the table's name and
  // the caption of that column.
  EXPECT_EQ(json::serialize(row.at("c5").at("value")), R"([{"id":"6104","label":"Таблица.Флаг"}])");
  EXPECT_EQ(row.at("c6").at("value"), "01.04.2026");
  EXPECT_EQ(row.at("c7").at("value_id"), kMember);
  EXPECT_EQ(row.at("c8").at("value"), "7");
  const auto& fields = r.answer.at("fields").as_array();
  EXPECT_EQ(fields.at(0).at("type"), "link");
  EXPECT_EQ(fields.at(1).at("type"), "text");
  EXPECT_EQ(fields.at(2).at("format"), "MM.YYYY");
  EXPECT_EQ(fields.at(6).at("type"), "button");
}

// What columns give the table besides their entries: menus of a hidden row-object column, query
// tables joined once, dynamic columns.
TEST_F(EngineV2, MenusQueryTablesAndDynamicColumns) {
  kit_.Table(R"({"versionTable":2,"mode":2})", kTable);
  // The face value "-" hides the column: it is missing from the keys checked below, yet its menus
  // and its mode still reach the table.
  kit_.Column(6001, "Контрагент", "id_obj_mem", 14994,
              R"({"face":[{"value":"-"}],"buttonAddMenu":[{"id":"a","title":"Добавить","check":"test_menu_yes"},
                  {"id":"b","title":"Нет","check":"test_menu_no"},{"id":"c","title":"Всегда"}],
                  "rowMenu":[{"id":"r1","title":"Строка","check":"test_menu_yes"},{"id":"r2","title":"Нет","check":"test_menu_fail"}],
                  "queryTable":{"lt":{"join":"left join lateral","query":"тест запрос"},"other":{"join":"inner join","query":"тест запрос"}}})",
              "1", kTable);
  kit_.Column(6002, "Описание", "discription", 14976,
              R"({"queryTable":{"lt":{"join":"left join lateral","query":"тест запрос"}},
                  "face":[{"dynamicFillingColumns":"тест динамика"}]})",
              "2", kTable);
  kit_.Column(6003, "Номер", "discription", 14976, R"j({"face":[{"value":"lt.x::text"}]})j", "3", kTable);
  tarvik::testing::BodySwap lateral(Db(), "тест запрос", "select 41 + 1 as x");
  // The text gives its two rows only when the engine binds the id of the declaring column and a
  // document, so a missing bind would show as missing columns.
  tarvik::testing::BodySwap dynamic(Db(), "тест динамика",
                                    "select 'Д ' || i as namecolumn, 'number' as typ, i::text as id_prmt "
                                    "from generate_series(1, 2) i where :id_prmt = 6002 and :id_obj <> ''");
  kit_.Row({{"discription", "'r1'"}}, K::kDoc, kTable);
  // The values of dynamic columns come from the table's dynamicFilling text: this table has none,
  // so it is sorted by a column of its own.
  Table t;
  t.SortBy = "6003";
  auto r = Run(std::move(t));
  ASSERT_TRUE(r.status.ok()) << r.status.error().Message() << "\n" << r.sql;
  // The buttonAddMenu entry keeps its check member in the answer, while rowMenu entries lose
  // theirs.
  EXPECT_EQ(json::serialize(r.answer.at("buttonAddMenu")),
            R"([{"check":"test_menu_yes","title":"Добавить","id":"a"},{"title":"Всегда","id":"c"}])");
  // An entry whose check fails with an error is dropped like a refused one, and the table is still
  // answered.
  EXPECT_EQ(json::serialize(r.answer.at("rowMenu")), R"([{"title":"Строка","id":"r1"}])");
  EXPECT_EQ(r.table.Mode, 2) << "the hidden row-object column gives the table its state";
  size_t joins = 0;
  // The step past each hit moves the search on, so a second join would be counted. Both columns
  // declare lt with the same query, and it must be joined once.
  for (size_t at = 0; (at = r.sql.find("left join lateral (select * from (select 41 + 1 as x) d ) lt on true", at)) != std::string::npos;
       ++at)
    ++joins;
  EXPECT_EQ(joins, 1u) << r.sql;
  EXPECT_EQ(r.sql.find(" other "), std::string::npos);
  // Column 6002 is replaced in its place by the columns its text returned, each keyed as the
  // declaring id, an underscore and the returned id.
  EXPECT_EQ(r.keys, (std::vector<std::string>{"6002_1", "6002_2", "6003"}));
  EXPECT_EQ(Arg("pglobal.get_pseudotreev2", "jstypecolumn"), R"({"6003":"text","6002_1":"number","6002_2":"number"})");
  const auto& fields = r.answer.at("fields").as_array();
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].at("caption"), "Д 1");
  EXPECT_EQ(fields[0].at("idprmt"), "6002_1");
  // The lateral query computes 41 + 1 and the third column reads it through the alias lt, so the
  // join must be in the query before the value can be.
  EXPECT_EQ(r.items.at(0).at("c3").at("value"), "42");
}

// A table whose rows come from its dynamicFilling text: the function's head and tail and the
// filter condition wrap it, the request's autonomous values and the filters are bound.
TEST_F(EngineV2, DynamicFillingText) {
  Golden(R"({"versionTable":2,"dynamicFilling":"тест заполнение"})");
  Rows(3);
  // Column 6009 is not configured and only shows what the engine bound: it reads Filter out of the
  // :whereDynamicQuery JSON and turns up under the empty key as r0.
  tarvik::testing::BodySwap filling(
      Db(), "тест заполнение",
      "select orc.id_obj_rlt_cnt id, jsonb_build_object('value', null) as \"6001\", "
      "jsonb_build_object('value', orc.discription || :ap_suffix) as \"6002\", "
      "jsonb_build_object('value', (:whereDynamicQuery)::jsonb->>'Filter') as \"6009\" "
      "from object_relation_count orc where orc.id_obj_own = :id_obj::uuid and orc.id_prmt = :id_prmt::bigint");
  Table t;
  t.SortBy = "6002";
  // An autonomous value reaches the text under its name with ap_ in front, so suffix is bound as
  // :ap_suffix and r01 becomes r01!.
  t.AutonomousParams["suffix"] = "!";
  t.Filter = "r0";
  // The opposite of the =пусто filter: it keeps rows with a value, here all three.
  t.ColumnFilter = {{"6002", "!=пусто"}};
  auto r = Run(std::move(t));
  ASSERT_TRUE(r.status.ok()) << r.status.error().Message() << "\n" << r.sql;
  EXPECT_EQ(Values(r, "c2"), (std::vector<std::string>{"r01!", "r02!", "r03!"}));
  EXPECT_EQ(r.items.at(0).at("").at("value"), "r0");
  EXPECT_EQ(r.table.TotalRows, 3);
  EXPECT_TRUE(r.sql.starts_with("select d.*, jsonb_build_object('countStrAll'")) << r.sql;
}

TEST_F(EngineV2, ServiceTable) {
  // The service is tied to an object, and that object's id is what the row query later receives as
  // idObjcls.
  Db().Exec("insert into applied_system (id_appl_sstm, name, id_obj) values (77, 'Сервис', $1::uuid)", {K::kOtherDoc});
  Db().ExecScript(
      "insert into p_serv (id_prmt, id_prmt_own, name, attr_prmt, tbl_prmt, id_dct_type, config, ord) values "
      "(30000200, null, 'Таблица', null, 'object_relation_count_service', 0, '{\"versionTable\":2}', '0'),"
      "(7002, 30000200, 'Описание', 'discription', 'object_relation_count_service', 14976, '{}', '1')");
  // The two rows differ only in the person, so the single row answered shows that a service table
  // is limited to the calling user.
  Db().Exec("insert into object_relation_count_service (id_serv, id_pers, id_prmt, discription) values "
            "(77, $1::uuid, 30000200, 'своя'), (77, gen_random_uuid(), 30000200, 'чужая')",
            {K::kUser});
  Db().ExecScript("update p_serv set config = config || '{\"sortV2\":[{\"id\":\"7002\"}]}' where id_prmt = 30000200");
  Db().ScriptResult("first hidden serv", "[]");
  Table t;
  t.IdObj = "77";
  t.IdOrg = K::kOrg;
  t.Unique = "u1";
  t.FirstRun = true;
  // The definitions of a service live in p_serv, so the configuration is read from there and the
  // owner kind changes with it.
  auto r = Run(std::move(t), false, kOwnerServ, Stored(30000200, "p_serv"));
  ASSERT_TRUE(r.status.ok()) << r.status.error().Message();
  EXPECT_EQ(Values(r, "c1"), (std::vector<std::string>{"своя"}));
  EXPECT_EQ(Arg("getTableRowsService ver2", "idObjcls"), std::string("\"") + K::kOtherDoc + "\"");
  EXPECT_EQ(Arg("getTableRowsService ver2", "idPrmtServ"), "77");
  EXPECT_EQ(Arg("pglobal.multi_level_header_serv_4", "idprmt"), "30000200");
  EXPECT_EQ(Arg("pparam.get_param_state", "idetap"), R"("fc9caf8e-a69c-4e07-b61b-c52da5e68c71")");
  // The document rights must not be asked for a service; the edit right has its own text, which
  // takes the service id.
  EXPECT_TRUE(Db().Calls("doc GetAdd").empty());
  EXPECT_EQ(Arg("serv GetEdit", "idServ"), "77");
  // The quotes are part of the check: this text gets the table id as a string, while the groups
  // text below gets it as a number.
  EXPECT_EQ(Arg("first hidden serv", "id_prmt"), R"("30000200")");
  EXPECT_EQ(Arg("first hard filter serv", "id_serv"), "77");
  EXPECT_EQ(Arg("first groups serv", "id_prmt"), "30000200");
  EXPECT_EQ(r.table.SortBy, "7002");
  EXPECT_EQ(json::serialize(r.answer.at("hiddenFields")), "[]");
  EXPECT_NE(r.sql.find("orc.id_serv = :id_serv and orc.id_pers = :userid::uuid"), std::string::npos);

  // Dynamic columns of a service that fail answer the service's own text.
  Db().Exec("update p_serv set config = '{\"face\":[{\"dynamicFillingColumns\":\"нет такого текста\"}]}' "
            "where id_prmt = 7002");
  Table d;
  d.IdObj = "77";
  auto failed = Run(std::move(d), false, kOwnerServ, Stored(30000200, "p_serv"));
  ASSERT_FALSE(failed.status.ok());
  EXPECT_EQ(failed.status.error().Message(), "возникла ошибка при работе с базой данных");
}

TEST_F(EngineV2, FailuresEndTheCall) {
  Golden();
  Rows(1);
  // An empty title marks the case that breaks a database function by script instead of replacing a
  // query text.
  struct Case {
    const char* what;
    std::string title, body;
  };
  const std::vector<Case> cases{
      {"row context", "set doc_table_row_dependent", "select 1/0"},
      {"header", "", ""},
      {"context clear", "clear doc_table_row_dependent", "select 1/0"},
  };
  for (const auto& c : cases) {
    // The replacement lives for one turn of the loop, so each case breaks a single step; the
    // scripted error is cleared separately at the end of the turn.
    std::optional<tarvik::testing::BodySwap> swap;
    if (!c.title.empty()) swap.emplace(Db(), c.title, c.body);
    else Db().ScriptRaise("pglobal.multi_level_header_4", "нет заголовка", "XX000");
    EXPECT_FALSE(Run().status.ok()) << c.what;
    Db().ClearScripts();
  }
  Db().ScriptRaise("pglobal.get_pseudotreev2", "Нет доступа");
  auto denied = Run();
  ASSERT_FALSE(denied.status.ok());
  // Checked before the pointer is followed in the next line. P0001 is the state PostgreSQL gives
  // to a plain raise exception, and it must come through the engine unchanged.
  ASSERT_NE(denied.status.error().Db(), nullptr);
  EXPECT_EQ(denied.status.error().Db()->sqlstate, "P0001");
}

// Two calls of one user on one table, with a slow context text: each row's rights see its own
// row; other users run beside them. Sixteen calls on a pool of two all finish.
TEST_F(EngineV2, CallsSideBySide) {
  Golden();
  Rows(4);
  // The original body is read before it is replaced. Joining a subquery of one row leaves the
  // result as it was and adds 20 ms, long enough for the calls to overlap.
  tarvik::testing::BodySwap slow(
      Db(), "set doc_table_row_dependent",
      Db().Scalar("select body from sys_sql_core where name = 'set doc_table_row_dependent'") +
          " cross join (select pg_sleep(0.02)) z");
  std::vector<std::thread> calls;
  // Threads only count their successes in an atomic, and the comparison is made after they have
  // joined.
  std::atomic<int> ok{0};
  const ConfigParam cp = Stored();
  for (int i = 0; i < 16; ++i)
    calls.emplace_back([&, i] {
      Table t;
      t.IdObj = K::kDoc;
      t.IdPrmt = std::to_string(kTable);
      // Odd calls use K::kUser and even ones the other user, eight each, so calls of the same user
      // overlap as well as calls of different ones.
      const std::string user = i % 2 ? K::kUser : "6b3a6d4e-0000-4000-8000-0000000000b2";
      if (GetTable(kOwnerDoc, user, t, "", true, {"main", {}}, cp).ok() && t.Rows.size() == 4) ++ok;
    });
  for (auto& c : calls) c.join();
  EXPECT_EQ(ok.load(), 16);
  const auto seen = Db().Calls("context seen");
  // Sixteen calls of four rows with two records for each row make 128. A lower count would mean
  // that some row was never checked, which the loop below could not notice.
  EXPECT_EQ(seen.size(), 16u * 4u * 2u);
  for (const auto& call : seen) {
    const auto c = json::parse(call).as_object();
    // The context seen by a right must be the row being judged; a context overwritten by a
    // parallel call would show as a different id here.
    EXPECT_EQ(c.at("context"), c.at("idrow")) << call;
  }
}

}  // namespace
}  // namespace tarvik::common
