// Engine v1 without a server (lookups answered from memory): the statement of a wide table (the
// column loop, the order and the assembly with a search, column filters and a hard filter, plain
// and grouped as a pseudo tree), and the conversion of a large result into the answer's rows.

#include <benchmark/benchmark.h>

#include "bench/dbpg/alloc_counter.h"
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/server/common/type_codes.h"
#include "internal/server/doc/v1_fields.h"
#include "internal/server/doc/v1_rows.h"
#include "tests/internal/server/doc/v1_fake_lookups.h"

namespace tarvik::doc {
namespace {

using tarvik::testing::Column;

// 200 columns: 100 text columns (20 of them with two faces), 40 summed numbers, 18 plain
// numbers, 39 links to documents (13 with a lateral face, 13 with inline faces, 13 plain), a
// row-object column with two faces, a range and a dynamic-columns column (of ten columns).
std::vector<ColumnRow> WideTable(const std::string& tableConfig) {
  std::vector<ColumnRow> rows{Column("20000100", "Таблица", "", 0, tableConfig, "0")};
  int id = 5000;
  for (int i = 0; i < 100; ++i, ++id) {
    std::string config = i < 20 ? R"j({"face":[{"value":"orc.discription"},{"value":"upper(orc.discript2)","id_prmt":")j" +
                                      std::to_string(90000 + i) + R"(","caption":"Вариант )" + std::to_string(i) + R"("}]})"
                                : R"({"sort":")" + std::to_string(i + 1) + R"( asc"})";
    rows.push_back(Column(std::to_string(id), "Текст " + std::to_string(i), "discription", common::kTypeText, config,
                          std::to_string(i + 1)));
  }
  for (int i = 0; i < 58; ++i, ++id)
    rows.push_back(Column(std::to_string(id), "Число " + std::to_string(i), "sum1", common::kTypeNumber,
                          i < 40 ? R"({"sumcolumn":true,"sumcolumnround":2})" : "{}", std::to_string(200 + i)));
  for (int i = 0; i < 39; ++i, ++id) {
    const std::string n = std::to_string(i);
    std::string config = i % 3 == 0   ? R"j({"face":[{"value":"(select x.code_cond vl, x.id_obj as \"id\" from o x where x.id_obj = orc.id_obj_mem)","ref":true,"caption":"Связь )j" + n + R"("}]})"
                         : i % 3 == 1 ? R"({"face":[{"value":"o.code_cond","ref":true,"postfix":"#p","caption":"Ссылка )" + n +
                                            R"("},{"value":"o.name","caption":"Имя )" + n + R"("}]})"
                                      : "{}";
    rows.push_back(Column(std::to_string(id), "Документ " + n, "id_obj_mem", common::kTypeLink, config,
                          std::to_string(300 + i)));
  }
  rows.push_back(Column(std::to_string(id++), "Строки", "id_obj_mem", common::kTypeRowObject,
                        R"({"face":[{"value":"o.code_cond","caption":"Строка"},{"value":"o.name","caption":"Имя строки"}]})",
                        "400"));
  rows.push_back(Column(std::to_string(id++), "Диапазон", "range1", common::kTypeRange, "{}", "401"));
  rows.push_back(Column(std::to_string(id++), "Динамика", "", common::kTypeDynamicColumns, "{}", "402"));
  return rows;
}

common::Table Request() {
  common::Table t;
  t.Filter = "abc*d";
  t.CustomFilter = common::TextMap{{"Текст 30", "x*y"}, {"Текст 31", "=пусто"}, {"Число 5[br]∑[bs]10", ">100,5"}};
  t.HardFilter["Текст 40"] = {common::HardFilterItem{"contains", "text", "abc", false}};
  return t;
}

void Assembly(benchmark::State& state, const std::string& stored) {
  const auto rows = WideTable(stored);
  const auto request = Request();
  tarvik::testing::FakeV1Lookups db;
  db.dynamicColumns.emplace();
  for (int i = 1; i <= 10; ++i)
    db.dynamicColumns->push_back({"", "Динамика " + std::to_string(i), i % 2 ? common::kTypeLink : common::kTypeText,
                                  i % 2 ? "id_obj_mem" : "discription", "{}", std::to_string(i)});
  size_t length = 0;
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    auto built = tarvik::testing::BuildStatement(rows, db, stored, request);
    if (!built.statement) state.SkipWithError(built.statement.error().Message().c_str());
    length = built.statement->sql.size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["allocs/op"] =
      benchmark::Counter(double(bench::Allocations() - before), benchmark::Counter::kAvgIterations);
  state.counters["sql_bytes"] = double(length);
}

void BM_AssemblyPlain(benchmark::State& state) { Assembly(state, "{}"); }
void BM_AssemblyPseudoTree(benchmark::State& state) { Assembly(state, R"({"pseudoTree":["5000","5001"]})"); }

BENCHMARK(BM_AssemblyPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssemblyPseudoTree)->Unit(benchmark::kMicrosecond);

// 10 000 rows of 20 text cells, each cell the JSON object the statement yields.
constexpr int kRows = 10000, kCells = 20;

std::string CellJson(int row, int col) {
  return R"({"value":"Строка )" + std::to_string(row) + " колонка " + std::to_string(col) + R"("})";
}

std::vector<dbpg::Row> ResultRows() {
  std::vector<dbpg::Row> rows(kRows);
  for (int i = 0; i < kRows; ++i) {
    rows[i].Vl.reserve(kCells + 1);
    rows[i].Vl.emplace_back(int64_t(i + 1));
    for (int j = 0; j < kCells; ++j) rows[i].Vl.emplace_back(CellJson(i, j));
  }
  return rows;
}

// Converting every row (decoding the JSON cells, building the cells, writing the answer).
void BM_ConvertRows10k(benchmark::State& state) {
  std::vector<ColumnRow> columns{Column("20000100", "Таблица", "", 0, "{}", "0")};
  std::vector<std::string> names{"id"};
  for (int j = 0; j < kCells; ++j) {
    names.push_back("Колонка " + std::to_string(j));
    // Read-only columns: the conversion alone, no per-cell edit question.
    columns.push_back(Column(std::to_string(6000 + j), names.back(), "discription", common::kTypeText,
                             R"({"readonly":true})"));
  }
  tarvik::testing::FakeV1Lookups db;
  auto built = tarvik::testing::BuildStatement(columns, db);
  auto result = ResultOf(names, ResultRows());
  size_t bytes = 0;
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    common::Table t = built.table;
    const V1Fields fields = BuildFields(*result, built.build, t, db);
    StartPage(t, result->Count());
    if (auto st = ConvertRows(*result, fields, built.build, true, t, db); !st) state.SkipWithError("convert");
    std::string answer;
    (void)common::AppendTable(answer, t);
    bytes = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["allocs/op"] =
      benchmark::Counter(double(bench::Allocations() - before), benchmark::Counter::kAvgIterations);
  state.counters["bytes"] = double(bytes);
}

// The floor: parsing the same cells with Boost.JSON and writing each row as an object.
void BM_PlainJson10k(benchmark::State& state) {
  const auto rows = ResultRows();
  std::vector<std::string> keys;
  for (int j = 0; j <= kCells; ++j) keys.push_back(j == 0 ? "id" : "c" + std::to_string(j));
  size_t bytes = 0;
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    std::string out = "[";
    for (const auto& r : rows) {
      boost::json::object row;
      row["id"] = boost::json::object{{"value", std::get<int64_t>(r.Vl[0].v)}};
      for (int j = 1; j <= kCells; ++j) row[keys[j]] = boost::json::parse(std::get<std::string>(r.Vl[j].v));
      if (out.size() > 1) out.push_back(',');
      out += boost::json::serialize(row);
    }
    out.push_back(']');
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["allocs/op"] =
      benchmark::Counter(double(bench::Allocations() - before), benchmark::Counter::kAvgIterations);
  state.counters["bytes"] = double(bytes);
}

BENCHMARK(BM_ConvertRows10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainJson10k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::doc
