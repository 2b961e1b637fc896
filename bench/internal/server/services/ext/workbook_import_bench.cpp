// The whole workbook import of a 100,000 x 20 sheet through the document save of its parameter
// on the fixture database: the file from the local store, the sheet read, the rows JSON bound and
// pdozd.fill_from_xlsx run (the fixture's function parses the rows and records them).
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bench/internal/server/api/route_stand.h"
#include "gopkg/filestore/local_storage.h"
#include "pkg/settings/config.h"
#include "pkg/xlsx/sheet_writer.h"

namespace {

using namespace tarvik;

// Times a workbook import as one request, from the save call to its answer. Stand prepares what
// the request needs: a workbook in the local store, a scripted answer that names it, and an
// employee to call as. The benchmark then posts the save repeatedly and compares each answer with
// the expected row count.
constexpr uint32_t kRows = 100'000;
constexpr uint16_t kColumns = 20;
constexpr const char* kDoc = "5a0e0000-0000-4000-8000-00000000b731";

struct Stand : bench::RouteStand {
  Stand() : RouteStand("workbook_import_bench", 4) {
    dir = std::filesystem::temp_directory_path() / ("bench-import-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "uploads");
    std::filesystem::create_directories(dir / "temp");
    // The server's uploads directory must be the one the store below writes to, or the request
    // would not find the file.
    auto& paths = settings::ProcessConfig()->Opts().Paths;
    paths.UploadsDir = (dir / "uploads").string();
    paths.TempDir = (dir / "temp").string();
    const std::string book = (dir / "book.xlsx").string();
    auto w = xlsx::SheetWriter::Create(book, "Лист1", dir.string());
    for (uint32_t r = 0; r < kRows; ++r)
      for (uint16_t c = 0; c < kColumns; ++c) {
        // Even columns hold texts and odd ones numbers: row 2 has "Артикул 44" in column 4 and 2 *
        // 1.25 + 3 = 5.5 in column 3.
        if (c % 2 == 0) (void)w->Text(r, c, "Артикул " + std::to_string(r * kColumns + c));
        else (void)w->Number(r, c, r * 1.25 + c);
      }
    (void)w->Close();
    auto store = filestore::NewLocalStorage((dir / "uploads").string());
    // Opened only after the writer is closed, because an xlsx file is a zip archive whose
    // directory is written last.
    std::ifstream in(book, std::ios::binary);
    auto info = (*store)->Create({}, &in);
    db->Exec("insert into test_script (fn, result) values ('ДОЗД параметры и файл для загрузки', $1::jsonb)",
             {R"([{"orig_file_name":"book.xlsx","filename":")" + info->Name + R"("}])"});
    CallAs(db->Scalar("select test_make_employee('Загрузчик', 'loader', 'x', true)::text"));
  }
  ~Stand() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

Stand& TheStand() {
  static Stand stand;
  return stand;
}

void BM_WorkbookImport100kRows(benchmark::State& state) {
  auto& stand = TheStand();
  bench::TimeRequests(state, [&] {
    // Clears the calls recorded by the request before, so the table does not grow from one run to
    // the next.
    stand.db->Exec("delete from test_calls");
    return stand.Serve("POST", "/api/v2/documents/x/params/1/save-param",
                       std::string(R"({"id_obj":")") + kDoc + R"(","id_param":"20003221","value":"go"})") ==
           R"({"rows": 100000})";
  });
  // Linux gives ru_maxrss in KiB. It is the peak of the whole process, so writing the workbook in
  // Stand counts too.
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_MiB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_WorkbookImport100kRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
