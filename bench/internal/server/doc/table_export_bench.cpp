// The XLSX export of a large document table: a Table of 100,000 rows x 20 cells (half numbers,
// half texts of about 20 characters) written through the sheet writer and stored in the local
// file store, against raw libxlsxwriter writing the same cells in constant-memory mode.
// Reported: wall time per run, peak RSS of the run (VmHWM, reset before each run through
// /proc/self/clear_refs "5"), the file size, and the RSS the Table itself takes. Run each
// benchmark in a process of its own (--benchmark_filter) for peaks that are each run's own.

#include <benchmark/benchmark.h>

#include <xlsxwriter.h>

#include <boost/json/object.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/server/common/store_generated_file.h"
#include "internal/server/doc/table_operations.h"

namespace tarvik::doc {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 100000;
constexpr int kCols = 20;

// Kilobytes of a /proc/self/status line ("VmHWM:", "VmRSS:").
long StatusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string Text(int row, int col) { return "текст " + std::to_string(row) + "-" + std::to_string(col) + " abcdef"; }

common::Table BigTable() {
  common::Table t;
  for (int j = 0; j < kCols; ++j) {
    common::TableField f;
    f.Key = "c" + std::to_string(j + 1);
    f.Label = j % 2 ? "Сумма " + std::to_string(j) + "[br]∑[bs]100" : "Колонка " + std::to_string(j);
    f.IdPrmt = std::to_string(5000 + j);
    t.Fields.push_back(std::move(f));
  }
  for (int i = 0; i < kRows; ++i) {
    boost::json::object row;
    row["id"] = boost::json::object{{"value", boost::json::array{std::to_string(i)}}};
    for (int j = 0; j < kCols; ++j) {
      boost::json::object cell{{"readonly", false}};
      if (j % 2) cell["value"] = i * 1.5 + j;
      else cell["value"] = Text(i, j);
      row["c" + std::to_string(j + 1)] = std::move(cell);
    }
    (void)t.Rows.Add(row);
  }
  return t;
}

const common::Table& Shared(long* tableKb = nullptr) {
  static long kb = 0;
  static const common::Table table = [] {
    const long before = StatusKb("VmRSS:");
    common::Table t = BigTable();
    kb = StatusKb("VmRSS:") - before;
    return t;
  }();
  if (tableKb) *tableKb = kb;
  return table;
}

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("tarvik-export-bench-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(dir / "uploads"); }
  ~Scratch() { fs::remove_all(dir); }
};

// peak_rss_MB: the process's peak during the run (the shared Table included); run_MB: what the run
// added over the process's size at its start.
void Report(benchmark::State& state, long peakKb, long startKb, uintmax_t fileBytes) {
  state.counters["peak_rss_MB"] = double(peakKb) / 1024;
  state.counters["run_MB"] = double(peakKb - startKb) / 1024;
  state.counters["file_MB"] = double(fileBytes) / (1024 * 1024);
}

// store: also the local file store's copy (hashing and writing the file again), as the export does.
void ThroughSheetWriter(benchmark::State& state, bool store) {
  long tableKb = 0;
  const auto& table = Shared(&tableKb);
  Scratch s;
  long peak = 0, start = 0;
  uintmax_t size = 0;
  const common::FirstCellQuery local = [](std::string_view) -> global::Expected<std::optional<std::string>> {
    return std::optional<std::string>(R"({"type":"local"})");
  };
  for (auto _ : state) {
    ResetPeak();
    start = StatusKb("VmRSS:");
    const std::string path = (s.dir / "t.xlsx").string();
    if (auto st = WriteTableWorkbook(table, path, s.dir.string()); !st) {
      state.SkipWithError(st.error().Message().c_str());
      break;
    }
    std::ifstream content(path, std::ios::binary);
    if (!store) {
      size = fs::file_size(path);
      fs::remove(path);
      peak = StatusKb("VmHWM:");
      continue;
    }
    auto stored = common::StoreGeneratedFileIn((s.dir / "uploads").string(), {}, content, "Table.xlsx", local);
    if (!stored.ok()) {
      state.SkipWithError(stored.error.Message().c_str());
      break;
    }
    size = fs::file_size(path);
    fs::remove(path);
    peak = StatusKb("VmHWM:");
  }
  Report(state, peak, start, size);
  state.counters["table_rss_MB"] = double(tableKb) / 1024;
}

void RawLibxlsxwriter(benchmark::State& state) {
  Scratch s;
  long peak = 0, start = 0;
  uintmax_t size = 0;
  const std::string path = (s.dir / "raw.xlsx").string();
  std::string tmp = s.dir.string();
  for (auto _ : state) {
    ResetPeak();
    start = StatusKb("VmRSS:");
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmp.data();
    lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Sheet1");
    for (int j = 0; j < kCols; ++j) worksheet_write_string(sheet, 0, j, ("Колонка " + std::to_string(j)).c_str(), nullptr);
    for (int i = 0; i < kRows; ++i)
      for (int j = 0; j < kCols; ++j) {
        if (j % 2) worksheet_write_number(sheet, i + 1, j, i * 1.5 + j, nullptr);
        else worksheet_write_string(sheet, i + 1, j, Text(i, j).c_str(), nullptr);
      }
    if (workbook_close(book) != LXW_NO_ERROR) state.SkipWithError("workbook_close failed");
    size = fs::file_size(path);
    fs::remove(path);
    peak = StatusKb("VmHWM:");
  }
  Report(state, peak, start, size);
}

BENCHMARK_CAPTURE(ThroughSheetWriter, stored, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ThroughSheetWriter, sheet_only, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(RawLibxlsxwriter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tarvik::doc
