// The export of a large service table read by engine v2: 100,000 rows x 20 columns (ten texts,
// half of which read as numbers with a decimal comma, and ten numbers) of one user on the
// benchmark PostgreSQL, read with every row (GetTable of kind "serv", as the export reads it)
// and written to the workbook with texts that read as numbers turned into numbers.
// Reported: the read and the write time of a run, rows/s of each, the peak RSS of the run
// (VmHWM, reset before each run through /proc/self/clear_refs "5") and the file size. Needs the
// benchmark PostgreSQL (TARVIK_TEST_PG). The read asks the cell rights of every cell of every row
// (the fixture's "serv GetEdit", which records each call), so it measures the fixture's database
// as much as the engine; the write is the server's alone.

#include <benchmark/benchmark.h>

#include <boost/json/object.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "internal/server/common/table_v2.h"
#include "internal/server/doc/table_operations.h"
#include "internal/server/serv/lookups.h"
#include "tests/support/server_config.h"

namespace tarvik::serv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 100000;
constexpr int kCols = 20;
constexpr int64_t kTable = 6050;
constexpr const char* kUser = "b0000000-0000-4000-8000-00000000be01";
constexpr const char* kOrg = "a1000000-0000-4000-8000-000000000510";

long StatusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

tarvik::testing::TestDatabase* Db() {
  static std::unique_ptr<tarvik::testing::TestDatabase> db = []() -> std::unique_ptr<tarvik::testing::TestDatabase> {
    if (!std::getenv("TARVIK_TEST_PG")) return nullptr;
    auto d = tarvik::testing::TestDatabase::Create("bench_serv_export");
    tarvik::testing::ConfigureMainDatabase(*d, 8);
    std::string columns = "insert into p_serv (id_prmt, id_serv, id_prmt_own, name, attr_prmt, tbl_prmt, id_dct_type, "
                          "ord, visible, config) values (6050, 510, null, 'Партии', null, "
                          "'object_relation_count_service', 0, '0', 1, '{\"versionTable\": 2}')";
    for (int j = 1; j <= kCols; ++j)
      columns += ", (" + std::to_string(kTable + j) + ", 510, 6050, 'Колонка [b]" + std::to_string(j) + "[/b]', '" +
                 (j % 2 ? "discription" : "sum1") + "', 'object_relation_count_service', " +
                 (j % 2 ? "14976" : "14993") + ", '" + std::to_string(j) + "', 1, '{}')";
    d->ExecScript(columns);
    d->Exec("insert into object_relation_count_service (id_serv, id_pers, id_prmt, discription, sum1) "
            "select 510, $1::uuid, 6050, case when i % 2 = 0 then i || ',5' else 'партия [b]' || i || '[/b]' end, i * 1.25 "
            "from generate_series(1, $2::int) i",
            {kUser, std::to_string(kRows)});
    d->ExecScript("analyze object_relation_count_service");
    return d;
  }();
  return db.get();
}

void ReadAndWrite(benchmark::State& state) {
  if (!Db()) {
    state.SkipWithError("TARVIK_TEST_PG not set");
    return;
  }
  const fs::path dir = fs::temp_directory_path() / ("tarvik-serv-export-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  double readS = 0, writeS = 0;
  long peak = 0;
  uintmax_t size = 0;
  for (auto _ : state) {
    ResetPeak();
    auto cp = GetParamCP(kTable, "main");
    if (cp.error) {
      state.SkipWithError(cp.error->Message().c_str());
      break;
    }
    common::Table table;
    table.IdObj = "510";
    table.IdPrmt = std::to_string(kTable);
    table.IdOrg = kOrg;
    const auto t0 = Clock::now();
    if (auto st = common::GetTable(common::kOwnerServ, kUser, table, "", true, {"main", {}}, std::move(cp.value)); !st) {
      state.SkipWithError(st.error().Message().c_str());
      break;
    }
    const auto t1 = Clock::now();
    const std::string path = (dir / "t.xlsx").string();
    if (auto st = doc::WriteTableWorkbook(table, path, dir.string(), {.numbersFromTexts = true}); !st) {
      state.SkipWithError(st.error().Message().c_str());
      break;
    }
    const auto t2 = Clock::now();
    if (table.Rows.size() != size_t(kRows)) state.SkipWithError("not every row was read");
    size = fs::file_size(path);
    fs::remove(path);
    peak = StatusKb("VmHWM:");
    readS = std::chrono::duration<double>(t1 - t0).count();
    writeS = std::chrono::duration<double>(t2 - t1).count();
  }
  fs::remove_all(dir);
  state.counters["read_s"] = readS;
  state.counters["write_s"] = writeS;
  state.counters["read_rows/s"] = readS > 0 ? kRows / readS : 0;
  state.counters["write_rows/s"] = writeS > 0 ? kRows / writeS : 0;
  state.counters["peak_rss_MB"] = double(peak) / 1024;
  state.counters["file_MB"] = double(size) / (1024 * 1024);
}

// The write alone, of a table of the same shape held in memory (as the documents' export is measured).
void WriteOnly(benchmark::State& state) {
  common::Table table;
  for (int j = 1; j <= kCols; ++j) {
    common::TableField f;
    f.Key = "c" + std::to_string(j);
    f.Label = "Колонка [b]" + std::to_string(j) + "[/b]";
    f.IdPrmt = std::to_string(kTable + j);
    table.Fields.push_back(std::move(f));
  }
  for (int i = 0; i < kRows; ++i) {
    boost::json::object row;
    row["id"] = boost::json::object{{"value", std::to_string(i)}};
    for (int j = 1; j <= kCols; ++j) {
      boost::json::object cell{{"readonly", false}};
      if (j % 2 == 0) cell["value"] = i * 1.25;
      else if (i % 2 == 0) cell["value"] = std::to_string(i) + ",5";
      else cell["value"] = "партия [b]" + std::to_string(i) + "[/b]";
      row["c" + std::to_string(j)] = std::move(cell);
    }
    (void)table.Rows.Add(row);
  }
  const fs::path dir = fs::temp_directory_path() / ("tarvik-serv-write-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  long peak = 0;
  for (auto _ : state) {
    ResetPeak();
    const std::string path = (dir / "t.xlsx").string();
    if (auto st = doc::WriteTableWorkbook(table, path, dir.string(), {.numbersFromTexts = true}); !st) {
      state.SkipWithError(st.error().Message().c_str());
      break;
    }
    fs::remove(path);
    peak = StatusKb("VmHWM:");
  }
  fs::remove_all(dir);
  state.counters["rows/s"] = benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MB"] = double(peak) / 1024;
}

BENCHMARK(WriteOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ReadAndWrite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace tarvik::serv
