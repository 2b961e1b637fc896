// The cost of answering a large Gantt chart: 200 rows of 50 bars decoded from the database's
// JSON, defaulted and written back.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/dbpg/alloc_counter.h"
#include "internal/server/services/gantt/chart.h"

namespace tarvik::services::gantt {
namespace {

// Times the passes a Gantt chart goes through between the database's JSON and the answer:
// decoding, setting defaults and encoding, first together, then decoding and encoding alone. All
// three work on text that Chart builds by hand. Bar numbers run on across rows, so ids do not
// repeat: with 50 bars a row, bar 3 of row 2 is "b103".
std::string Chart(int rows, int bars) {
  std::string s = R"({"chartStart":"2024-01-01 00:00","chartEnd":"2024-03-01 00:00","undo":true,"idVersion":"v7",)"
                  R"("selectedBars":{"b1":"#f00","b2":"#0f0"},"axis":[)";
  for (int d = 0; d < 60; ++d) {
    if (d) s += ',';
    s += R"({"group":"Январь","label":")" + std::to_string(d + 1) + R"(","units":24,"footer":"пн"})";
  }
  s += R"(],"rows":[)";
  for (int r = 0; r < rows; ++r) {
    if (r) s += ',';
    s += R"({"id":"r)" + std::to_string(r) + R"(","label":[{"title":"Станок )" + std::to_string(r) +
         R"(","tooltip":"Цех 1"}],"labelStyle":{"color":"#333"},"threadId":"1","bars":[)";
    // Neighbouring bars overlap: bar 0 ends on d1 at offset 0.5, while bar 1 starts on d1 at
    // offset 0.25.
    for (int b = 0; b < bars; ++b) {
      if (b) s += ',';
      const std::string id = std::to_string(r * bars + b);
      s += R"({"id":"b)" + id + R"(","label":"Заказ )" + id + R"(","barStart":{"day":"d)" + std::to_string(b) +
           R"(","offset":0.25},"barEnd":{"day":"d)" + std::to_string(b + 1) + R"(","offset":0.5},"tooltip":"Операция",)"
           R"("group":"g)" + id + R"(","ganttBarConfig":{"style":{"background":"#8bc34a"},"handles":true},)"
           R"("menu":[{"id":"split","type":"split","title":"Разделить"},{"id":"open","type":"open","title":"Открыть","id_obj":"o)" +
           id + R"("}]})";
    }
    s += "]}";
  }
  s += "]}";
  return s;
}

void BM_Chart200x50DecodeDefaultEncode(benchmark::State& state) {
  const std::string text = Chart(200, 50);
  // Taken after the text is built, so its allocations stay out of allocs/op.
  const uint64_t before = bench::Allocations();
  size_t written = 0;
  for (auto _ : state) {
    auto chart = global::DecodeRecordStrict<GanttChart>(text);
    // Defaults change the decoded chart in place, so the JSON written back can differ in length
    // from the input; in_bytes and out_bytes report both.
    SetGanttChartDefaults(*chart);
    auto json = global::RecordToJson(*chart);
    written = json->size();
    benchmark::DoNotOptimize(written);
  }
  state.counters["allocs/op"] =
      benchmark::Counter(double(bench::Allocations() - before), benchmark::Counter::kAvgIterations);
  state.counters["in_bytes"] = double(text.size());
  state.counters["out_bytes"] = double(written);
  // Throughput counts the input text only, not the JSON written.
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_Chart200x50DecodeDefaultEncode)->Unit(benchmark::kMicrosecond);

void BM_Chart200x50Decode(benchmark::State& state) {
  const std::string text = Chart(200, 50);
  for (auto _ : state) {
    auto chart = global::DecodeRecordStrict<GanttChart>(text);
    benchmark::DoNotOptimize(chart.ok());
  }
}
BENCHMARK(BM_Chart200x50Decode)->Unit(benchmark::kMicrosecond);

void BM_Chart200x50Encode(benchmark::State& state) {
  // Decoded once outside the loop and left without defaults, so this encodes a slightly different
  // chart from the full pass, and the separate times need not add up to it.
  auto chart = global::DecodeRecordStrict<GanttChart>(Chart(200, 50));
  for (auto _ : state) {
    auto json = global::RecordToJson(*chart);
    benchmark::DoNotOptimize(json->size());
  }
}
BENCHMARK(BM_Chart200x50Encode)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvik::services::gantt
