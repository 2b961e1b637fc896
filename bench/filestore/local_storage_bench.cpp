// Storing content in the local store: one pass through the file and both digests, and the
// cheaper path of content that is already stored.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "gopkg/filestore/local_storage.h"
#include "gopkg/filestore/sniff.h"

namespace {

using tarvik::filestore::NewLocalStorage;

// Times the local store on content it has not seen, on content it already holds, and on detecting
// a content type. The storing benchmarks work in their own subdirectories of one temporary
// directory, made on the first call and kept for the process, and remove them when they finish.
std::string Root() {
  static const std::string root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-bench-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  return root;
}

void BM_CreateNewContent(benchmark::State& state) {
  auto store = NewLocalStorage(Root() + "/new").value();
  std::string content(static_cast<std::size_t>(state.range(0)), 'x');
  std::uint64_t n = 0;
  for (auto _ : state) {
    // The counter overwrites the first 8 bytes, so the content differs on every pass while its
    // size stays the same.
    std::memcpy(content.data(), &++n, sizeof n);  // a new content address every time
    std::istringstream in(content);
    auto info = store->Create({}, &in);
    benchmark::DoNotOptimize(info);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  // The library may call the function again with more iterations; each call then starts with an
  // empty store.
  std::filesystem::remove_all(Root() + "/new");
}
BENCHMARK(BM_CreateNewContent)->Arg(4 << 10)->Arg(1 << 20)->Arg(16 << 20);

void BM_CreateStoredContent(benchmark::State& state) {
  auto store = NewLocalStorage(Root() + "/dup").value();
  const std::string content(static_cast<std::size_t>(state.range(0)), 'y');
  // Only the first pass has to write the content; the later ones find it stored, so its cost fades
  // as the iterations grow.
  for (auto _ : state) {
    std::istringstream in(content);
    auto info = store->Create({}, &in);
    benchmark::DoNotOptimize(info);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  std::filesystem::remove_all(Root() + "/dup");
}
BENCHMARK(BM_CreateStoredContent)->Arg(1 << 20);

void BM_DetectContentType(benchmark::State& state) {
  const std::string text(512, 't');
  for (auto _ : state) benchmark::DoNotOptimize(tarvik::filestore::DetectContentType(text));
}
BENCHMARK(BM_DetectContentType);

}  // namespace
