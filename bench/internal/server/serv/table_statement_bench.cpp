// The service table engine's statement without a server (lookups answered from memory): the
// column step over a wide table, the order and the search, column and hard filters.

#include <benchmark/benchmark.h>

#include "bench/dbpg/alloc_counter.h"
#include "internal/server/common/type_codes.h"
#include "internal/server/serv/table_statement.h"
#include "tests/internal/server/serv/table_kit.h"

namespace tarvik::serv {
namespace {

// Times the making of a service table's SQL text, from column rows to the joined statement, with
// FakeServLookups in place of the database. RunServColumns has to run first, because it fills the
// ServQuery that the order, the filters and MainStatement read. The two filter steps add to one
// TableConditions, and its main part goes between the base statement and the order.
constexpr const char* kVisible = R"({"edit": true, "view": true, "visible": true})";

// The braces fill ServColumnRow by position, which differs from the parameter order here: config
// and attr come before type. Swapping two string fields of that struct would still compile and put
// the values in the wrong places.
ServColumnRow Row(int64_t type, int id, std::string name, std::string attr, std::string config) {
  return {kVisible, std::move(config), std::move(attr), "orc", type, std::to_string(id), std::move(name)};
}

// 200 column rows: 100 texts (every fifth with a sort position), 40 summed and 18 plain numbers,
// 39 links (13 with two faces, 13 row-object columns with a lateral face, 13 bare), a range and a
// dynamic column of ten.
std::vector<ServColumnRow> WideTable() {
  std::vector<ServColumnRow> rows;
  // The id runs on through all the loops, so no two columns share one: texts take 5000 to 5099,
  // numbers 5100 to 5157, links 5158 to 5196, and the last two 5197 and 5198.
  int id = 5000;
  for (int i = 0; i < 100; ++i, ++id)
    rows.push_back(Row(common::kTypeText, id, "Текст " + std::to_string(i), "vl_text",
                       i % 5 == 0 ? R"({"sort": ")" + std::to_string(i + 1) + R"( asc"})" : "{}"));
  for (int i = 0; i < 58; ++i, ++id)
    rows.push_back(
        Row(common::kTypeNumber, id, "Число " + std::to_string(i), "vl_num", i < 40 ? R"({"sumcolumn": true})" : "{}"));
  // The remainder of i picks the kind of column: 0 has two faces, 1 is a row object, 2 is bare.
  // For i = 3 the second face gets id_prmt "93".
  for (int i = 0; i < 39; ++i, ++id) {
    const std::string n = std::to_string(i);
    if (i % 3 == 0)
      rows.push_back(Row(common::kTypeLink, id, "Документ " + n, "vl_obj",
                         R"({"face": [{"caption": "Ссылка )" + n + R"(", "value": "o.code_cond", "ref": true},
                             {"caption": "Имя )" +
                             n + R"(", "value": "o.name", "id_prmt": "9)" + n + R"("}]})"));
    else if (i % 3 == 1)
      rows.push_back(Row(
          common::kTypeRowObject, id, "Строка " + n, "id_obj_mem",
          R"j({"face": [{"caption": "Связь )j" + n +
              R"j(", "ref": true, "value": "(select x.code_cond vl, x.id_obj as \"id\" from o x where x.id_obj = o.id_obj)"}]})j"));
    else
      rows.push_back(Row(common::kTypeLink, id, "Документ " + n, "vl_obj", "{}"));
  }
  rows.push_back(Row(common::kTypeRange, id++, "Диапазон", "vl_text", "{}"));
  rows.push_back(Row(common::kTypeText, id++, "Динамика", "vl_text", R"({"dynamicFillingColumns": "dyn"})"));
  return rows;
}

void BM_ServStatement(benchmark::State& state) {
  const auto rows = WideTable();
  tarvik::testing::FakeServLookups db;
  // The key has to equal the dynamicFillingColumns value in the config of "Динамика", which is how
  // that column names its list.
  for (int i = 1; i <= 10; ++i) db.dynamic["dyn"].push_back({"Динамика " + std::to_string(i), std::to_string(i)});
  const ServIds ids{"u1", "510", "5200", "g1", "obj1", 510, 5200};
  size_t length = 0;
  // Read after the fixtures are built, so allocs/op covers the loop alone.
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    common::Table t;
    t.Filter = "abc*d";
    // "Текст 30" also holds a sort position (31), so one column takes part in both order and
    // filter. "Число 5" is one of the 40 summed columns.
    t.CustomFilter = common::TextMap{{"Текст 30", "x*y"}, {"Текст 31", "=пусто"}, {"Число 5[br]∑[bs]10", "100,5"}};
    t.HardFilter["Текст 40"] = {common::HardFilterItem{"contains", "text", "abc", false}};
    ServQuery q;
    // SkipWithError does not leave the loop body, so the later steps of this iteration still run
    // after an error.
    if (auto st = RunServColumns(rows, ids, q, t, db); !st) state.SkipWithError(st.error().Message().c_str());
    const std::string order = OrderText(q, t, ids.table);
    TableConditions c;
    if (auto st = AddSearchAndColumnFilters(c, q, t, true); !st) state.SkipWithError(st.error().Message().c_str());
    if (auto st = AddHardFilter(c, q, t, true); !st) state.SkipWithError(st.error().Message().c_str());
    std::string sql = MainStatement(q, BaseCondition(true, "")) + c.main + order;
    length = sql.size();
    benchmark::DoNotOptimize(sql);
  }
  state.counters["allocs/op"] =
      benchmark::Counter(double(bench::Allocations() - before), benchmark::Counter::kAvgIterations);
  state.counters["sql_bytes"] = double(length);
}

BENCHMARK(BM_ServStatement)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvik::serv
