// The service table engine run against the fixture's service 620 (tests/fixtures/620_service_table.sql):
// the generated statement of every column kind, its order and filters, first-run defaults,
// tables filled by their own text, and what the engine sent to the database.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <thread>

#include "internal/server/serv/table_engine.h"
#include "tests/internal/server/common/predicate_kit.h"

namespace tarvik::serv {
namespace {

using tarvik::testing::LastCall;

constexpr const char* kUser = "a6200000-0000-4000-8000-000000000001";
constexpr const char* kOrg = "a6200000-0000-4000-8000-0000000000aa";
// The object id belonging to service 620. The engine sends it under several names, which the tests
// check: idObjcls, idcls and idservobj.
constexpr const char* kServObj = "a6200000-0000-4000-8000-000000000620";

// A fresh request for one table of service 620. The engine writes its answer back into the same
// object, so a test that runs twice takes a new one each time.
common::Table Table(std::string id) {
  common::Table t;
  t.IdObj = "620";
  t.IdPrmt = std::move(id);
  t.IdOrg = kOrg;
  return t;
}

// Tests read three things after a run: the engine's result, the table it changed in place, and the
// calls recorded by Db().
class ServTableEngineDb : public tarvik::testing::StubSuite {
protected:
  // The table goes by reference because the run changes it: mode, version, sorting, hidden fields
  // and FirstRun are all checked on t afterwards.
  global::Expected<std::unique_ptr<ServTableEngine>> Run(common::Table& t) {
    return RunTableStatement(kUser, t, "", false, {"main", {}});
  }
  // Each row's value of the column, in the result's order.
  static std::vector<std::string> Values(const ServTableEngine& e, const std::string& column,
                                         const char* member = "value") {
    std::vector<std::string> out;
    const auto& r = e.Result();
    // Result rows are numbered from 1 up to and including Count.
    for (int i = 1; i <= r.Count; ++i) {
      auto cell = boost::json::parse(r.Vls(i, column));
      // A missing member and a JSON null both read as "null". Strings come without quotes and
      // other values as JSON, so the flag true reads "true".
      const auto* v = cell.as_object().if_contains(member);
      out.push_back(!v || v->is_null() ? "null"
                    : v->is_string()   ? std::string(v->get_string())
                                       : boost::json::serialize(*v));
    }
    return out;
  }
  static std::vector<std::string> Ids(const ServTableEngine& e) {
    std::vector<std::string> out;
    // A UUID has 36 characters, so this keeps the last four, such as e002. An id shorter than 32
    // would throw.
    for (int i = 1; i <= e.Result().Count; ++i) out.push_back(e.Result().Vls(i, "id").substr(32));
    return out;
  }
};

// One run over table 6200 covers the result, the settings written back into t and the parameters
// of the calls made on the way. Row e003 has mostly null values, which shows how each kind of
// column treats a missing one.
TEST_F(ServTableEngineDb, ColumnsOfEveryKind) {
  auto t = Table("6200");
  auto e = Run(t);
  ASSERT_TRUE(e.ok()) << e.error().Message();
  ASSERT_TRUE((*e)->Ran());
  // The user's rows, by the first column's value descending.
  EXPECT_EQ(Ids(**e), (std::vector<std::string>{"e002", "e001", "e003"}));
  EXPECT_EQ(Values(**e, "Текст"), (std::vector<std::string>{"beta's", "alpha", "null"}));
  // The total is repeated on every row, so it can be read from whichever row comes first.
  EXPECT_EQ(Values(**e, "Сумма", "sumcolumn"), (std::vector<std::string>{"15.5", "15.5", "15.5"}));
  EXPECT_EQ(Values(**e, "Дата"), (std::vector<std::string>{"03.02.2026", "02.01.2026", "null"}));
  EXPECT_EQ(Values(**e, "Документ"), (std::vector<std::string>{"Приход 2", "Приход 1", "null"}));
  EXPECT_EQ(Values(**e, "Документ", "text-decoration"), (std::vector<std::string>{"line-through", "null", "null"}));
  EXPECT_EQ(Values(**e, "Длительность"), (std::vector<std::string>{"00:10:00", "01:30:00", "null"}));
  // The composed text keeps its fixed part when the row has no value: the third row gives "#6208",
  // not null.
  EXPECT_EQ(Values(**e, "Состав"), (std::vector<std::string>{"beta's#6208", "alpha#6208", "#6208"}));
  EXPECT_EQ(Values(**e, "b"), (std::vector<std::string>{"1", "1", "1"}));
  EXPECT_EQ(Values(**e, "Дин B"), (std::vector<std::string>{"beta's", "alpha", "null"}));
  EXPECT_EQ(Values(**e, "Счёт"), (std::vector<std::string>{"cnt:beta's", "cnt:alpha", "null"}));
  EXPECT_EQ(Values(**e, "Код документа"), (std::vector<std::string>{"П-2", "П-1", "null"}));
  EXPECT_EQ(Values(**e, "Флаг"), (std::vector<std::string>{"false", "true", "null"}));
  // These columns must not reach the statement's result at all, yet their rights are still asked
  // for, as the count of states below shows.
  EXPECT_FALSE((*e)->Result().ColumnsIndex.contains("Скрытая"));
  EXPECT_FALSE((*e)->Result().ColumnsIndex.contains("Строки"));
  EXPECT_TRUE((*e)->Result().ColumnsIndex.contains("id_"));

  EXPECT_EQ(t.Mode, 2);
  EXPECT_EQ(t.VersionTable, 1);
  EXPECT_EQ(t.Caption, "Связь");
  ASSERT_EQ(t.ButtonAddMenu.size(), 2u);
  EXPECT_EQ(t.ButtonAddMenu[1].Id, "yes");
  EXPECT_FALSE(t.FirstRun);

  // The whole parameter object is compared, and JSON equality is strict about types: id_prmt has
  // to be text while idPrmtServ has to be a number.
  EXPECT_EQ(LastCall(Db(), "getTableRowsService"),
            boost::json::parse(std::string(R"({"id_prmt": "6200", "userId": ")") + kUser + R"(", "idorg": ")" + kOrg +
                               R"(", "idObjcls": ")" + kServObj + R"(", "idPrmtServ": 620})"));
  EXPECT_EQ(LastCall(Db(), "pserv.filling_tiered_header_v2"),
            boost::json::parse(R"({"id_serv": "620", "id_prmt": "6200"})"));
  // Here only some members are compared, so this call may carry others without failing the test.
  auto org = LastCall(Db(), "pobj.is_access_org");
  EXPECT_EQ(org.at("userid"), kUser);
  EXPECT_EQ(org.at("grown"), kOrg);
  EXPECT_EQ(org.at("prmt"), 6200);
  EXPECT_EQ(LastCall(Db(), "test_menu_yes"),
            boost::json::parse(std::string(R"({"idobj": "620", "idgrown": ")") + kOrg + R"(", "userid": ")" + kUser +
                               R"(", "idprmt": "6200"})"));
  auto composite = LastCall(Db(), "pparam.composite_service");
  EXPECT_EQ(composite.at("idgrown"), kOrg);
  EXPECT_EQ(composite.at("userid"), kUser);
  auto dynamic = LastCall(Db(), "test serv dynamic columns");
  EXPECT_EQ(dynamic.at("id_prmt"), 6211);
  EXPECT_EQ(dynamic.at("idservobj"), kServObj);
  // Every column row's rights at the service stage, hidden rows too.
  auto states = Db().Calls("pparam.get_param_state");
  EXPECT_EQ(states.size(), 15u);
  // The first rights call is for column 6201, the same column that the default order sorts by.
  auto state = boost::json::parse(states.front());
  EXPECT_EQ(state.at("idcls"), kServObj);
  EXPECT_EQ(state.at("idetap"), "fc9caf8e-a69c-4e07-b61b-c52da5e68c71");
  EXPECT_EQ(state.at("idprmt"), 6201);
}

// A table without columns is a success with no statement run. Its settings are still loaded, but
// the header is not asked for.
TEST_F(ServTableEngineDb, NoColumnRows) {
  auto t = Table("6210");
  // A version other than the stored 1, so the check below proves that the request's value is
  // overwritten.
  t.VersionTable = 7;
  auto e = Run(t);
  ASSERT_TRUE(e.ok()) << e.error().Message();
  EXPECT_FALSE((*e)->Ran());
  EXPECT_EQ(t.Mode, 3);
  EXPECT_EQ(t.VersionTable, 1);
  EXPECT_TRUE(Db().Calls("pserv.filling_tiered_header_v2").empty());
}

// Each case changes one aspect of a fresh request for table 6200 and compares the ids in order.
// The star in "a*h" stands for the letters between, and a plain filter "Да" finds the row whose
// flag is true.
TEST_F(ServTableEngineDb, OrderAndFilters) {
  struct Case {
    std::function<void(common::Table&)> set;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases{
      {[](common::Table& t) { t.Filter = "a*h"; }, {"e001"}},
      {[](common::Table& t) { t.Filter = "beta's"; }, {"e002"}},
      {[](common::Table& t) {
         // Selects rows with no value in the column; only e003 has a null text.
         t.CustomFilter = common::TextMap{{"Текст", "=ПУСТО"}};
       },
       {"e003"}},
      {[](common::Table& t) {
         t.CustomFilter = common::TextMap{{"Флаг", "Да"}};
       },
       {"e001"}},
      {[](common::Table& t) {
         // The key is the column's label with its total attached, as a header shows it, and must
         // still lead to the column "Сумма".
         t.CustomFilter = common::TextMap{{"Сумма[br]∑15.5", "5"}};
       },
       {"e002"}},
      {[](common::Table& t) { t.Filter = "Да"; }, {"e001"}},
      {[](common::Table& t) {
         t.SortBy = "6202";
         // Ascending order puts the row without a value first, the reverse of the default order's
         // null last.
         t.SortDesc = false;
       },
       {"e003", "e002", "e001"}},
      {[](common::Table& t) { t.SortBy = "6203"; }, {"e001", "e002", "e003"}},  // by date, no date last
      {[](common::Table& t) {
         t.HardFilter["Текст"] = {{"contains", "text", "et", false}, {"contains", "text", "lp", false}};
         // The conditions are keyed by caption but their mode by column key. "et" occurs only in
         // beta's and "lp" only in alpha, so joining them with "and" would return nothing.
         t.ExtendedFilter["6201"].Mode = "or";
       },
       {"e002", "e001"}},
      // Quotes and placeholders of the request are text.
      {[](common::Table& t) { t.Filter = "' or ':ap_x' = ':__hf1"; }, {}},
      {[](common::Table& t) {
         t.CustomFilter = common::TextMap{{"Текст", "x') or 1=1 --"}};
       },
       {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto t = Table("6200");
    cases[i].set(t);
    auto e = Run(t);
    ASSERT_TRUE(e.ok()) << i << ": " << e.error().Message();
    EXPECT_EQ(Ids(**e), cases[i].ids) << i;
  }

  auto unknown = Table("6200");
  // A sort by an unknown column is no error: it is dropped, the field is cleared and all three
  // rows come back. A filter on an unknown column is refused, as shown next.
  unknown.SortBy = "999";
  {
    auto e = Run(unknown);
    ASSERT_TRUE(e.ok());
    EXPECT_TRUE(unknown.SortBy.empty());
    EXPECT_EQ((*e)->Result().Count, 3);
  }

  // Forgets the earlier runs' header calls; otherwise the check for none at the end could not show
  // that the refusal comes before the header is asked for.
  Db().ClearCalls();
  auto refused = Table("6200");
  refused.CustomFilter = common::TextMap{{"x\" or 1=1 --", "v"}};
  auto no = Run(refused);
  ASSERT_FALSE(no.ok());
  EXPECT_EQ(no.error().Message(), "фильтр по неизвестной колонке таблицы: x\" or 1=1 --");
  EXPECT_TRUE(Db().Calls("pserv.filling_tiered_header_v2").empty());
}

// Two defaults are scripted, a hard filter keyed by caption and a hidden list holding the field
// key c1. The custom filter "alp" is not set by the request either, yet it appears in t after the
// run.
TEST_F(ServTableEngineDb, FirstRunDefaults) {
  Db().ScriptResult("first hard filter serv",
                    R"({"Текст": [{"condition": "contains", "type": "text", "value": "al"}]})");
  Db().ScriptResult("first hidden serv", R"(["c1"])");
  auto t = Table("6250");
  t.FirstRun = true;
  {
    auto e = Run(t);
    ASSERT_TRUE(e.ok()) << e.error().Message();
    EXPECT_EQ(Ids(**e), (std::vector<std::string>{"e011"}));
  }
  EXPECT_EQ(t.CustomFilter, (common::TextMap{{"Текст", "alp"}}));
  ASSERT_TRUE(t.HardFilter.contains("Текст"));
  EXPECT_EQ(t.HiddenFields, (std::vector<std::string>{"c1"}));
  // Cleared by the run, so sending the same table again does not apply the defaults a second time.
  EXPECT_FALSE(t.FirstRun);
  EXPECT_EQ(LastCall(Db(), "first hard filter serv"),
            boost::json::parse(std::string(R"({"userId": ")") + kUser + R"(", "id_serv": 620, "id_grown": ")" + kOrg +
                               R"(", "id_prmt": "6250"})"));

  // Without FirstRun the same table returns both rows, asks for neither default and leaves
  // HiddenFields unset rather than empty.
  Db().ClearCalls();
  auto later = Table("6250");
  auto again = Run(later);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(Ids(**again), (std::vector<std::string>{"e012", "e011"}));
  EXPECT_TRUE(Db().Calls("first hard filter serv").empty());
  EXPECT_TRUE(Db().Calls("first hidden serv").empty());
  EXPECT_FALSE(later.HiddenFields);
}

TEST_F(ServTableEngineDb, TablesFilledByTheirOwnText) {
  auto plain = Table("6220");
  // An autonomous parameter reaches the table's text with the prefix ap_ and its type kept: x
  // arrives as ap_x with the number 5.
  plain.AutonomousParams["x"] = 5;
  plain.CustomFilter = common::TextMap{{"Текст", "alp"}};
  {
    auto e = Run(plain);
    ASSERT_TRUE(e.ok()) << e.error().Message();
    EXPECT_EQ(Ids(**e), (std::vector<std::string>{"e001"}));
  }
  auto call = LastCall(Db(), "test serv filling");
  EXPECT_EQ(call.at("ap_x"), 5);
  EXPECT_EQ(call.at("id_serv"), "620");
  EXPECT_EQ(call.at("id_grown"), kOrg);

  // A key no column has is only quoted: the database refuses the column.
  auto keyed = Table("6220");
  keyed.AutonomousParams["x"] = 1;
  keyed.CustomFilter = common::TextMap{{"x\" or 1=1 --", "v"}};
  auto bad = Run(keyed);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Message().find("x\" or 1=1 --"), std::string::npos) << bad.error().Message();

  auto tree = Table("6230");
  // Only the second row contains the word, yet the root is returned as well, so a match in a tree
  // brings its parent along.
  tree.Filter = "ветка";
  {
    auto te = Run(tree);
    ASSERT_TRUE(te.ok()) << te.error().Message();
    ASSERT_EQ((*te)->Result().Count, 2);
    EXPECT_EQ(Values(**te, "6231"), (std::vector<std::string>{"корень", "ветка"}));
  }

  // Scripts the column list for the layered table: one visible text column with the id 7101, which
  // the filter below can then apply to.
  Db().ScriptResult("getParamASPV2", R"([{"id": 7101, "name": "Наименование", "id_prmt": "7101", "type": "text",
      "dostup": {"visible": true}}])");
  auto layered = Table("6240");
  layered.Filter = "O'Brien";
  auto le = Run(layered);
  ASSERT_TRUE(le.ok()) << le.error().Message();
  // The filter travels as SQL text inside a parameter, where placeholders could not be bound
  // later. Each value must therefore already be written in, with its quote doubled (O''Brien), and
  // no :__sv name may remain.
  const std::string where(LastCall(Db(), "test serv filling main").at("where").as_string());
  EXPECT_NE(where.find("O''Brien"), std::string::npos) << where;
  EXPECT_EQ(where.find(":__sv"), std::string::npos) << where;
}

// Sixteen runs at once, each thread with its own table because a run writes into it. Every run
// must return its three rows.
TEST_F(ServTableEngineDb, ManyRunsOnASmallPool) {
  std::vector<std::thread> runs;
  // Raised from several threads, hence atomic, and read only after all of them have been joined.
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i)
    runs.emplace_back([&] {
      auto t = Table("6200");
      // Called directly rather than through Run, as the fourth argument differs: true here, false
      // there.
      auto e = RunTableStatement(kUser, t, "", true, {"main", {}});
      if (e.ok() && (*e)->Result().Count == 3) ++ok;
    });
  for (auto& r : runs) r.join();
  EXPECT_EQ(ok.load(), 16);
}

}  // namespace
}  // namespace tarvik::serv
