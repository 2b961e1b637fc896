// Creating objects from a document's workbook through the document save of its fixed parameter:
// the file's name and store, the sheet taken, the rows the database gets and the answers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gopkg/filestore/local_storage.h"
#include "gopkg/filestore/remote/miniostorage/miniostorage.h"
#include "internal/server/common/file_store_options.h"
#include "tests/gopkg/filestore/remote/miniostorage/s3_stand_in.h"
#include "tests/internal/server/api/v2/workspace_kit.h"
#include "tests/pkg/xlsx/make_xlsx.h"

namespace tarvik::testing {
namespace {

constexpr const char* kDoc = "5a0e0000-0000-4000-8000-00000000d731";
// File scripts the row with the original and stored names under this text, so it must match what
// the import's query carries.
constexpr const char* kFileSql = "ДОЗД параметры и файл для загрузки";

// Runs the import against a scripted database, with the uploads and temp directories moved under a
// directory of this process. A test stores a workbook, names it with File, posts through Import
// and then reads the recorded arguments.
class WorkbookImport : public WorkspaceTest {
protected:
  void SetUp() override {
    OpenWorkspace("workbook_import", 2);
    // The process id keeps test programs running side by side apart. Tests within one process
    // share the path, so TearDown has to remove it for the next one to start empty.
    dir_ = std::filesystem::temp_directory_path() / ("workbook-import-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "uploads");
    std::filesystem::create_directories(dir_ / "temp");
    auto& paths = settings::ProcessConfig()->Opts().Paths;
    paths.UploadsDir = (dir_ / "uploads").string();
    paths.TempDir = (dir_ / "temp").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A workbook of make_xlsx.py's spec, taken into the local store; its stored name.
  std::string Store(const std::string& spec) {
    // Each call overwrites the same book.xlsx. Workbooks stored earlier stay usable, because
    // Create has already taken their content under a stored name of its own.
    const std::string path = (dir_ / "book.xlsx").string();
    if (!MakeXlsx(path, spec)) return {};
    return StoreFile(path);
  }
  std::string StoreFile(const std::string& path) {
    auto store = filestore::NewLocalStorage((dir_ / "uploads").string());
    std::ifstream in(path, std::ios::binary);
    auto info = (*store)->Create({}, &in);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed Create is
    // recorded here and an empty name goes back.
    EXPECT_TRUE(info.ok());
    return info ? info->Name : std::string();
  }
  // The names are pasted into the JSON unescaped, so they must hold no quotes or backslashes. The
  // original name is the one whose extension is checked and which the messages show; the stored
  // one finds the content.
  void File(const std::string& origName, const std::string& stored) {
    db_->ScriptResult(kFileSql, R"([{"orig_file_name":")" + origName + R"(","filename":")" + stored + R"("}])");
  }
  // The path has only x in the document's place, so the id_obj that reaches the database function
  // can come only from the body.
  Reply Import() {
    return As("POST", "/api/v2/documents/x/params/1/save-param",
              std::string(R"({"id_obj":")") + kDoc + R"(","id_param":"20003221","value":"go"})");
  }
  // The rows pdozd.fill_from_xlsx got last, as JSON text.
  std::string RowsSent() { return LastArg("pdozd.fill_from_xlsx", "rows"); }
  size_t TempFiles() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_ / "temp")) ++n;
    return n;
  }

  std::filesystem::path dir_;
};

TEST_F(WorkbookImport, TakesTheSheetByNameElseTheFirst) {
  struct Case {
    const char* sheets;
    std::string rows;
  };
  // Cells are given as row, column, value and an optional format. In the first case row 1 fills
  // columns 1 and 3, so column 2 becomes "", the missing row 2 becomes [] and row 3 ends at its
  // last cell. With no sheet called Лист1 the first sheet is taken, and 0.5 under the format 0%
  // arrives as "50%".
  const Case cases[] = {
      {R"([{"name": "Итоги", "cells": [[1, 1, "итог"]]}, {"name": "Лист1", "cells": [[1, 1, "a"], [1, 3, 2], [3, 2, true]]}])",
       R"([["a", "", "2"], [], ["", "TRUE"]])"},
      {R"([{"name": "Итоги", "cells": [[1, 1, "итог"]]}, {"name": "Данные", "cells": [[1, 1, "d"]]}])", R"([["итог"]])"},
      {R"([{"name": "Итоги", "cells": [[1, 1, "итог"]]}, {"name": "SHEET1", "cells": [[1, 1, 0.5, "0%"]]}])", R"([["50%"]])"},
  };
  for (const auto& c : cases) {
    File("data.xlsx", Store(std::string(R"({"sheets": )") + c.sheets + "}"));
    // Drops the calls of the previous case, so that the checks below see only this import.
    db_->ClearCalls();
    auto r = Import();
    EXPECT_EQ(r.status, 200) << c.sheets << " " << r.raw;
    // The count includes rows without cells: the first case answers {"rows": 3} though its second
    // row is empty.
    EXPECT_EQ(r.raw, R"({"rows": )" + std::to_string(boost::json::parse(c.rows).as_array().size()) + "}") << c.sheets;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(RowsSent(), c.rows) << c.sheets;
    EXPECT_EQ(LastArg("pdozd.fill_from_xlsx", "id_obj"), kDoc);
    EXPECT_EQ(LastArg("pdozd.fill_from_xlsx", "id_pers"), user_);
    // The import takes the place of the ordinary save, so the parameter's value "go" is not
    // written.
    EXPECT_TRUE(db_->Calls("doc SaveParametr").empty());
  }
}

TEST_F(WorkbookImport, EveryRefusalHasItsMessage) {
  const std::string good = Store(R"({"sheets": [{"name": "Лист1", "cells": [[1, 1, "a"]]}]})");
  const std::string empty = Store(R"({"sheets": [{"name": "Лист1"}]})");
  const std::string plainPath = (dir_ / "plain.txt").string();
  std::ofstream(plainPath) << "just text";
  const std::string plain = StoreFile(plainPath);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int status;
    int64_t code;
    std::string msg;
  };
  // These refusals come with status 200 and are told apart by the code in the body: 4002 where a
  // database call raises or gives null, 4000 for the rest. The extension must be a lower-case
  // .xlsx with its dot, so both Data.XLSX and a bare xlsx are refused.
  const Case cases[] = {
      {"no file row", [&] { db_->ScriptResult(kFileSql, "[]"); }, 200, 4000, "Не найден файл для загрузки"},
      {"upper-case extension", [&] { File("Data.XLSX", good); }, 200, 4000, "Загрузить можно только файл с расширение .xlsx"},
      {"only the extension", [&] { File("xlsx", good); }, 200, 4000, "Загрузить можно только файл с расширение .xlsx"},
      {"a sheet without rows", [&] { File("data.xlsx", empty); }, 200, 4000,
       "Не удалось открыть \"Лист1\" в файле data.xlsx, так как нет листа, названного таким именем или в нём нет ни одной "
       "строки"},
      {"not a zip", [&] { File("data.xlsx", plain); }, 200, 4000, "Не удалось открыть файл data.xlsx, так как not a zip archive: "},
      {"the function refuses",
       [&] {
         File("data.xlsx", good);
         db_->ScriptRaise("pdozd.fill_from_xlsx", "M");
       },
       200, 4002, "Не удалось загрузить, так как M"},
      {"settings that do not decode",
       [&] {
         File("data.xlsx", good);
         db_->ScriptResult("file_store_settings", "[1]");
       },
       200, 4000, "Ошибка при определении настроек хранения файлов"},
      {"no settings row",
       [&] {
         File("data.xlsx", good);
         db_->ScriptNull("file_store_settings");
       },
       200, 4002, "Возникла ошибка при выполнении запроса"},
  };
  for (const auto& c : cases) {
    // Scripts last until they are deleted, so without this a raised error or broken settings would
    // leak into the next case.
    db_->Exec("delete from test_script");
    c.arrange();
    auto r = Import();
    EXPECT_EQ(r.status, c.status) << c.name;
    ASSERT_TRUE(r.body.is_object()) << c.name << " " << r.raw;
    EXPECT_EQ(r.Code(), c.code) << c.name;
    // Only the beginning is compared, since the zip message goes on after the expected text with
    // details the test does not fix.
    EXPECT_EQ(r.Msg().substr(0, c.msg.size()), c.msg) << c.name;
  }
  db_->Exec("delete from test_script");
  // No file was stored under this name, and the local store's miss is a plain 404, unlike the
  // refusals above.
  File("data.xlsx", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ");
  EXPECT_EQ(Import().status, 404);
  // A result that is no JSON goes out as it came.
  File("data.xlsx", good);
  // The raw wrapper lets the scripted database return text that is not JSON itself; the answer
  // holds only the inner text.
  db_->ScriptResult("pdozd.fill_from_xlsx", R"({"raw": "не JSON"})");
  auto r = Import();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.raw, "не JSON");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
}

TEST_F(WorkbookImport, ReadsFromObjectStorageByTheStoredNameAndLeavesNoTemporaryFile) {
  auto s3 = GetS3StandIn();
  ASSERT_TRUE(s3);
  miniostorage::RegisterStorage();
  common::FileStoreOptions options{"s3", {s3->endpoint, s3->accessKey, s3->secret, s3->bucket, "", ""}};
  // The test opens the bucket itself to put the workbook there. Endpoint, keys, bucket and the
  // empty prefix must equal those in the settings row below, or the import would look elsewhere.
  auto storage = common::OpenObjectStorage(options, {});
  ASSERT_TRUE(storage.ok()) << storage.error().Message();
  const std::string path = (dir_ / "remote.xlsx").string();
  ASSERT_TRUE(MakeXlsx(path, R"({"sheets": [{"name": "Лист1", "cells": [[1, 1, "из хранилища"]]}]})"));
  // A stored name (32 characters of Base32) of this run's own.
  std::string name = "WB";
  // Base32 has no 0, 1, 8 or 9, so each digit of the process id becomes a letter from A to J: 4071
  // gives EAHB. The resize then pads the name with Q to 32 characters.
  for (char d : std::to_string(::getpid())) name.push_back(static_cast<char>('A' + (d - '0')));
  name.resize(32, 'Q');
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    auto w = (*storage)->Create(name, {});
    ASSERT_TRUE(w.ok()) << w.error().Message();
    ASSERT_TRUE((*w)->Write(content.str()).ok());
    ASSERT_TRUE((*w)->Close().ok());
  }
  db_->ScriptResult("file_store_settings", std::string(R"({"type":"s3","s3":{"endpoint":")") + s3->endpoint +
                                               R"(","access_key":")" + s3->accessKey + R"(","secret":")" + s3->secret +
                                               R"(","bucket":")" + s3->bucket + R"(","prefix":""}})");
  File("data.xlsx", name);
  auto r = Import();
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(RowsSent(), R"([["из хранилища"]])");
  EXPECT_EQ(TempFiles(), 0u);
  // An object missing from the remote store gives 500 with a message, where the local store gives
  // 404. The temp directory must be empty after this failure too.
  File("data.xlsx", std::string(32, 'M'));
  r = Import();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при получении файла");
  EXPECT_EQ(TempFiles(), 0u);
  (void)(*storage)->Remove(name);
}

}  // namespace
}  // namespace tarvik::testing
