// The service table's answer over a result held in memory: 10 000 rows of 20 text cells, every
// row converted (all), as engine v1's ConvertRows10k converts the same rows.

#include <benchmark/benchmark.h>

#include "internal/server/common/type_codes.h"
#include "internal/server/serv/table_answer.h"
#include "pkg/global/json_record.h"

namespace tarvik::serv {
namespace {

// Times the last stage of a service table request, from a finished query result to the answer's
// JSON text. The query description, its columns and the rows are built by hand once, before the
// loop. Each iteration then starts a fresh Table, which FillFields, FillRows and AppendTable work
// on in that order.
constexpr int kRows = 10000, kCells = 20;

// Asked of nothing: read-only columns without decorations or menus put no question.
class NoQuestions : public AnswerLookups {
public:
  bool MenuCheck(std::string_view, int64_t) override { return false; }
  global::Expected<std::string> Header(std::string_view) override { return std::string("[]"); }
  bool Edit(const common::CellContext&) override { return false; }
  bool Decoration(const common::CellContext&, std::string_view, const boost::json::object&) override { return false; }
};

void BM_ServAnswer10k(benchmark::State& state) {
  ServQuery q;
  // The names must stand in the order of the row values below: "id" first, then cells 0 to 19.
  std::vector<std::string> names{"id"};
  for (int j = 0; j < kCells; ++j) {
    names.push_back("Колонка " + std::to_string(j));
    common::ConfigParam c;
    c.IdPrmt = 6000 + j;
    c.Type = common::kTypeText;
    c.Readonly = true;
    // One snapshot serves both maps, and captionKey ties them together: "Колонка 3" leads to key
    // "6003".
    auto snap = q.Snapshot(c);
    q.captions[names.back()] = snap;
    q.byKey[std::to_string(c.IdPrmt)] = snap;
    q.captionKey[names.back()] = std::to_string(c.IdPrmt);
  }
  std::vector<dbpg::Row> rows(kRows);
  for (int i = 0; i < kRows; ++i) {
    rows[i].Vl.emplace_back(int64_t(i + 1));
    for (int j = 0; j < kCells; ++j)
      rows[i].Vl.emplace_back(R"({"value":"Строка )" + std::to_string(i) + " колонка " + std::to_string(j) + R"("})");
  }
  auto result = doc::ResultOf(names, std::move(rows));
  const common::ConfigParam table;
  const ServIds ids{"u1", "510", "5200", "org", "", 510, 5200};
  const AnswerInput in{*result, q, table, ids};
  NoQuestions db;
  size_t bytes = 0;
  for (auto _ : state) {
    common::Table t;
    t.CurrentPage = 1;
    t.PerPage = 50;
    auto columns = FillFields(in, t, db);
    // FillRows needs the columns, so the test on them comes first. PerPage stays 50, but true asks
    // for every row, which makes 200,000 cells per iteration.
    if (!columns || !FillRows(in, *columns, true, t, db)) state.SkipWithError("answer");
    std::string answer;
    (void)common::AppendTable(answer, t);
    bytes = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["bytes"] = double(bytes);
}

BENCHMARK(BM_ServAnswer10k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::serv
