// Reading a sheet of 100,000 rows of 20 cells (texts, numbers, fixed decimals) into rows of cell
// texts and the rows JSON of the workbook import; rows/s and the process's peak RSS.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pkg/global/json.h"
#include "pkg/xlsx/sheet_reader.h"
#include "pkg/xlsx/sheet_writer.h"

namespace {

// Times reading a large sheet through SheetReader in two ways: one benchmark only counts the
// cells, the other also joins them into a JSON array of row arrays. Both open the same workbook,
// which Workbook writes on its first call. ReadRows passes each row to a callback, so what is kept
// of the sheet is up to the caller.
constexpr uint32_t kRows = 100'000;
constexpr uint16_t kColumns = 20;

const std::string& Workbook() {
  static const std::string path = [] {
    const std::string dir = std::filesystem::temp_directory_path().string();
    std::string p = dir + "/bench-sheet-" + std::to_string(::getpid()) + ".xlsx";
    auto w = tarvik::xlsx::SheetWriter::Create(p, "Лист1", dir);
    if (!w) std::abort();
    for (uint32_t r = 0; r < kRows; ++r)
      for (uint16_t c = 0; c < kColumns; ++c) {
        // Texts and numbers alternate by column: row 1 has "Артикул 22" in column 2 and 1 * 1.25 +
        // 3 = 4.25 in column 3.
        if (c % 2 == 0) (void)w->Text(r, c, "Артикул " + std::to_string(r * kColumns + c));
        else (void)w->Number(r, c, r * 1.25 + c);
      }
    if (!w->Close()) std::abort();
    std::atexit([] { std::filesystem::remove(Workbook()); });
    return p;
  }();
  return path;
}

// The peak belongs to the process and never falls, so a later benchmark's figure includes those
// run before it and the writing of the workbook.
void PeakRss(benchmark::State& state) {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_MiB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_ReadRows(benchmark::State& state) {
  const std::string& path = Workbook();
  for (auto _ : state) {
    auto book = tarvik::xlsx::SheetReader::Open(path);
    size_t cells = 0;
    auto st = book->ReadRows(0, [&](const std::vector<std::string>& row) { cells += row.size(); });
    // A read that ends early without an error is caught by the count, which must be 2,000,000.
    if (!st || cells != size_t{kRows} * kColumns) state.SkipWithError("the sheet did not read whole");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  PeakRss(state);
}
BENCHMARK(BM_ReadRows)->Unit(benchmark::kMillisecond);

void BM_RowsJson(benchmark::State& state) {
  const std::string& path = Workbook();
  size_t bytes = 0;
  for (auto _ : state) {
    auto book = tarvik::xlsx::SheetReader::Open(path);
    std::string json = "[";
    size_t count = 0;
    (void)book->ReadRows(0, [&](const std::vector<std::string>& row) {
      // The count lives outside the callback because the comma depends on earlier rows: none
      // before the first, one before each later row.
      if (count++ > 0) json.push_back(',');
      json.push_back('[');
      for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) json.push_back(',');
        // Cells arrive as text, so numbers also go into the JSON as strings.
        tarvik::global::AppendJsonString(json, row[i]);
      }
      json.push_back(']');
    });
    json.push_back(']');
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["json_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  PeakRss(state);
}
BENCHMARK(BM_RowsJson)->Unit(benchmark::kMillisecond);

}  // namespace
