// The registry export through both route tables: the workbook read back by a spreadsheet reader,
// the stored file and its linked_files row, the posted page when export is not allowed, object
// storage, and the failures of each step, after which nothing is left in the temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "gopkg/filestore/remote/miniostorage/miniostorage.h"
#include "internal/server/common/file_store_options.h"
#include "pkg/global/uuid.h"
#include "pkg/settings/config.h"
#include "tests/gopkg/filestore/remote/miniostorage/s3_stand_in.h"
#include "tests/internal/server/doc/registry_kit.h"
#include "tests/pkg/settings/temp_dir.h"
#include "tests/pkg/xlsx/xlsx_reader.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;
using Cells = std::vector<std::string>;

// Fixture for the export suites: each test gets its own work_ directory, with temp and uploads
// inside it, and the server's options point there.
class RegistryExport : public RegistryKit {
protected:
  void SetUp() override { StartExports(4); }
  // Start has to come first, because it opens the workspace that db_ and the options below belong
  // to. A derived fixture picks another pool size by calling this from its own SetUp.
  void StartExports(int maxConns) {
    Start(maxConns);
    for (const char* d : {"temp", "uploads"}) fs::create_directory(work_ / d);
    auto& opts = settings::ProcessConfig()->Opts();
    opts.Paths.TempDir = work_ / "temp";
    opts.Paths.UploadsDir = work_ / "uploads";
    // With true scripted, the workbook is built from the registry itself; a test that wants the
    // posted page instead scripts this function again.
    db_->ScriptResult(kExport, R"({"export":true})");
  }
  // The export, after which the temporary directory holds nothing of it.
  Reply Export(const std::string& body, const std::string& base = "/api/v2", const std::string& cls = kCls) {
    auto r = As("POST", base + "/documents/export?idCls=" + cls, body);
    // Checked after failed exports as well as good ones, so every test that goes through Export
    // also proves the clean-up.
    EXPECT_TRUE(fs::is_empty(work_ / "temp")) << "left in the temporary directory";
    return r;
  }
  // Mirrors the fan-out of the upload directory: the name "abcdef" lies at uploads/a/bc/def. The
  // name must have at least three characters, or substr throws.
  std::string StoredPath(const std::string& fname) {
    return work_ / ("uploads/" + fname.substr(0, 1) + "/" + fname.substr(1, 2) + "/" + fname.substr(3));
  }
  // Goes from the reply's id to the linked_files row, from its fname to the path on disk, and
  // reads that file. It needs a successful reply and a file that is still held locally.
  ReadBook Book(const Reply& r) {
    const std::string id(r.Result().at("id").as_string());
    return ReadXlsx(StoredPath(db_->Scalar("select fname from linked_files where id = $1::uuid", {id})));
  }
  int FileRows() { return std::stoi(db_->Scalar("select count(*) from linked_files")); }

  TempDir work_;
};

TEST_F(RegistryExport, EveryMatchingRowInThePostedOrder) {
  Docs(1, 130);
  // In LIKE the underscore stands for exactly one character, so "текст 120" to "текст 129" change
  // and "текст 12" keeps its text.
  db_->Exec("update op_vl set vl = 'D' where id_prmt = 903 and vl like 'текст 12_'");  // ten rows lose the "1" text
  for (const auto& base : kBothVersions) {
    // The posted page, the second of twenty rows, must have no effect, while the filter and the
    // order must. Codes are padded with zeros, so their descending text order is also the
    // descending order of n.
    auto r = Export(R"({"currentPage":2,"perPage":20,"sortBy":"c1","sortDesc":true,"filter":"т*1"})", base);
    ASSERT_EQ(r.Code(), 0) << r.raw;
    const auto& result = r.Result().as_object();
    // Compared as one text, so the order of the keys and the absence of further keys are part of
    // the check.
    EXPECT_EQ(Json(result), R"({"id":")" + std::string(result.at("id").as_string()) + R"(","fileName":"Table.xlsx","size":)" +
                                std::to_string(result.at("size").as_int64()) + "}");
    // The lifetime is 86400 seconds, one day from creation, with two minutes of tolerance.
    auto row = db_->Query("select orig_file_name, rep::text, access_by_link::text, creator::text, fname, size_bytes::text, "
                          "(abs(extract(epoch from max_lifetime - created_at) - 86400) < 120)::text "
                          "from linked_files where id = $1::uuid",
                          {std::string(result.at("id").as_string())});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(*row[0][0], "Table.xlsx");
    EXPECT_EQ(*row[0][1], "true");
    EXPECT_EQ(*row[0][2], "true");
    EXPECT_EQ(*row[0][3], user_);
    EXPECT_EQ(*row[0][5], std::to_string(result.at("size").as_int64()));
    EXPECT_EQ(*row[0][6], "true");
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(StoredPath(*row[0][4]))), result.at("size").as_int64());
    auto book = Book(r);
    ASSERT_TRUE(book.ok);
    EXPECT_EQ(book.sheets, std::vector<std::string>{"Sheet1"});
    // Texts with a "т", then "1" later: every number with a 1 but 120-129, whose text went.
    std::vector<int> expected;
    // From 1 to 130 fifty numbers hold a 1: 19 below 100 and the 31 from 100 on. Without 120-129
    // forty remain, so the workbook has 41 rows with its header.
    for (int n = 130; n >= 1; --n)
      if (std::to_string(n).find('1') != std::string::npos && (n < 120 || n > 129)) expected.push_back(n);
    ASSERT_EQ(book.rows.size(), expected.size() + 1) << "every matching row, whatever the page";
    EXPECT_EQ(book.rows[0][0], "s:Номер");
    // Only the start of the summed header is compared; the figure after the sign is left open
    // here.
    EXPECT_TRUE(book.rows[0][1].starts_with("s:Сумма\n∑ ")) << book.rows[0][1];
    // The reader puts the cell's type before its value: "s:" for text, "n:" for a number, "b:" for
    // a boolean. The first row is n = 130, and its flag reads "Нет" because Docs writes no op_bool
    // rows.
    EXPECT_EQ(book.rows[1], (Cells{"s:" + Code(expected[0]), "n:" + std::to_string(expected[0]),
                                   "s:текст " + std::to_string(expected[0]), "s:Нет"}));
    EXPECT_EQ(book.rows.back()[0], "s:" + Code(expected.back()));
  }
}

TEST_F(RegistryExport, NotAllowedWritesThePostedPage) {
  // The items cover the shapes a cell may have: text with markers, number, boolean, an object
  // without "value", null, a bare string, and keys that are absent.
  const std::string posted =
      R"({"fields":[{"key":"c1","label":"Сумма[br]∑[bs]1[bs]500"},{"key":"c2","label":"Б"},{"key":"c3","label":"В"},)"
      R"({"key":"c4","label":"Г"}],"items":[{"c1":{"value":"a[br]b[bs]c[h5]"},"c2":{"value":12.5},"c3":{"value":true},)"
      R"("c4":{"x":1}},{"c1":null,"c2":"plain"},{"c3":{"value":false}}]})";
  // A false, a null and no result at all must each lead to the posted page; the empty string
  // stands for the scripted NULL.
  for (const std::string script : {R"({"export":false})", R"({"export":null})", ""}) {
    if (script.empty())
      db_->ScriptNull(kExport);
    else
      db_->ScriptResult(kExport, script);
    // Drops the calls recorded so far, so that the check for registry statements below sees this
    // export alone.
    db_->ClearCalls();
    auto r = Export(posted);
    ASSERT_EQ(r.Code(), 0) << r.raw;
    auto book = Book(r);
    ASSERT_TRUE(book.ok);
    ASSERT_EQ(book.rows.size(), 4u) << script;
    EXPECT_EQ(book.rows[0], (Cells{"s:Сумма\n∑ 1 500", "s:Б", "s:В", "s:Г"}));
    // [br] becomes a line break, [bs] a space and [h5] vanishes, while the object without "value"
    // gives an empty cell.
    EXPECT_EQ(book.rows[1], (Cells{"s:a\nb c", "n:12.5", "b:true", ""}));
    // Empty texts: a workbook keeps them as blank cells.
    EXPECT_EQ(book.rows[2], (Cells{"", "", "", ""}));
    // A false is a value and is written as such; it must not be mistaken for an empty cell.
    EXPECT_EQ(book.rows[3], (Cells{"", "", "b:false", ""}));
    EXPECT_TRUE(db_->Calls(kDefinitions).empty()) << "no registry statement";
  }
  // The last pass of the loop left NULL scripted. Then the two edges: fields without items give a
  // header row alone, and items without fields still end with code 0.
  db_->ScriptResult(kExport, R"({"export":false})");
  auto header = Book(Export(R"({"fields":[{"key":"c1","label":"А"}],"items":[]})"));
  EXPECT_EQ(header.rows, std::vector<Cells>{Cells{"s:А"}});
  auto empty = Export(R"({"fields":[],"items":[{"c1":{"value":1}}]})");
  ASSERT_EQ(empty.Code(), 0) << empty.raw;
}

TEST_F(RegistryExport, Refusals) {
  for (const std::string cls : {"abc", "1.5", ""}) {
    auto r = Export("{}", "/api/v2", cls);
    EXPECT_EQ(r.status, 422) << cls;
    EXPECT_EQ(Json(r.body), R"({"code":4005,"msg":"Неправильный идентификатор класса"})") << cls;
  }
  // Not JSON, items that are no array, and an item that is no object. The export is allowed here,
  // so the body's shape is checked even though the posted rows would not be used.
  for (const char* body : {"x", R"({"items":{}})", R"({"items":[1]})"}) {
    auto r = Export(body);
    EXPECT_EQ(r.Code(), 4006) << body;
    EXPECT_EQ(r.Errors().size(), 1u) << body;
  }
  // An error raised by the button function answers 4002 and carries the database's text.
  db_->ScriptRaise(kExport, "нет кнопки");
  auto button = Export("{}");
  EXPECT_EQ(button.Code(), 4002);
  EXPECT_EQ(button.Errors(), std::vector<std::string>{"нет кнопки"});
  // Takes back the raised error, so that the next export gets as far as the registry, where the
  // broken options "{" of the added column make the load fail.
  db_->ScriptResult(kExport, R"({"export":true})");
  Define(9, "Плохой", 14976, 909, "op_vl", "vl", "{");
  auto registry = Export("{}");
  EXPECT_EQ(registry.Code(), 4000);
  EXPECT_EQ(registry.Msg(), "Ошибка при загрузке реестра");
  EXPECT_EQ(registry.Errors().size(), 1u);
  EXPECT_EQ(FileRows(), 0);
}

TEST_F(RegistryExport, StoringFailures) {
  Docs(1, 3);
  db_->ScriptNull("file_store_settings");
  EXPECT_EQ(Export("{}").Code(), 4002);
  // Valid JSON of the wrong kind is told apart from a missing setting: 4006 here, 4002 above.
  db_->ScriptResult("file_store_settings", R"("not an object")");
  EXPECT_EQ(Export("{}").Code(), 4006);
  // This clears the export button's script too, which is why it is set again on the next line.
  db_->ClearScripts();
  db_->ScriptResult(kExport, R"({"export":true})");
  // The rule turns each insert into a division by zero, so the step fails after the file has
  // already been stored.
  db_->Exec("create rule no_files as on insert to linked_files do instead select 1/0");
  auto insert = Export("{}");
  EXPECT_EQ(insert.Code(), 4002);
  EXPECT_FALSE(fs::is_empty(work_ / "uploads")) << "the stored file stays";
  // Without this the failing insert could hide the failure of the upload tested next.
  db_->Exec("drop rule no_files on linked_files");

  miniostorage::RegisterStorage();
  // The endpoint is a local port on which nothing is expected to answer, so the upload itself
  // fails.
  db_->ScriptResult("file_store_settings",
                    R"({"type":"s3","s3":{"endpoint":"127.0.0.1:1","access_key":"AK","secret":"TOPSECRET","bucket":"b"}})");
  auto upload = Export("{}");
  EXPECT_EQ(upload.Code(), 4000);
  EXPECT_EQ(upload.Msg(), "Возникла ошибка при сохранении файла");
  // Nothing deletes rows in this test, so the zero covers all the failures above.
  EXPECT_EQ(FileRows(), 0);
}

TEST_F(RegistryExport, ToObjectStorage) {
  miniostorage::RegisterStorage();
  auto s3 = GetS3StandIn();
  ASSERT_TRUE(s3);
  Docs(1, 3);
  // Two exports of the same rows make the same workbook unless a second passed between them;
  // each attempt stores under a prefix of its own.
  std::string first, second;
  std::shared_ptr<remote::Storage> storage;
  // Tries up to five times until both exports have the same stored name; if none does, the
  // comparison after the loop fails.
  for (int attempt = 0; attempt < 5 && (first.empty() || first != second); ++attempt) {
    // A fresh prefix guarantees that the first export of an attempt finds no such object and has
    // to upload.
    const std::string prefix = "registry-" + global::NewUUID();
    db_->ScriptResult("file_store_settings", R"({"type":"s3","s3":{"endpoint":")" + s3->endpoint +
                                                 R"(","access_key":")" + s3->accessKey + R"(","secret":")" +
                                                 s3->secret + R"(","bucket":")" + s3->bucket + R"(","prefix":")" +
                                                 prefix + R"("}})");
    // The test opens the same bucket and prefix itself, to look at the object without relying on
    // the reply.
    common::FileStoreOptions options;
    options.S3 = {s3->endpoint, s3->accessKey, s3->secret, s3->bucket, prefix, ""};
    auto opened = common::OpenObjectStorage(options, {});
    ASSERT_TRUE(opened) << opened.error().Message();
    storage = *opened;
    // Leaves the first export's row as the only one, so its fname can be read without an id.
    db_->Exec("delete from linked_files");
    auto r = Export("{}");
    ASSERT_EQ(r.Code(), 0) << r.raw;
    first = db_->Scalar("select fname from linked_files");
    EXPECT_FALSE(fs::exists(StoredPath(first))) << "uploaded: the local copy goes";
    auto info = storage->Stat(first);
    ASSERT_TRUE(info) << info.error().Message();
    EXPECT_EQ(info->Size, r.Result().at("size").as_int64());
    EXPECT_EQ(info->Sys["x-amz-meta-origname"], "Table.xlsx");
    // The same workbook again: already there, nothing uploaded, the local copy stays.
    auto again = Export("{}");
    ASSERT_EQ(again.Code(), 0) << again.raw;
    second = db_->Scalar("select fname from linked_files where id = $1::uuid",
                         {std::string(again.Result().at("id").as_string())});
    // With equal names there is one object, and removing the first is enough. Results are ignored,
    // as this is only tidying up.
    if (first != second) (void)storage->Remove(second);
    (void)storage->Remove(first);
  }
  ASSERT_EQ(first, second);
  EXPECT_TRUE(fs::exists(StoredPath(second)));
}

// The same fixture on two connections, fewer than the exports that run at once.
class RegistryExportSmallPool : public RegistryExport {
protected:
  void SetUp() override { StartExports(2); }
};

// Calls As directly, since Export's check for an empty temporary directory could see the files of
// an export still running in another thread.
TEST_F(RegistryExportSmallPool, FourExportsAtOnceEnd) {
  Docs(1, 40);
  std::vector<std::thread> calls;
  // Sized before the threads start: each one writes its own element and nothing reallocates, so no
  // lock is needed.
  std::vector<Reply> replies(4);
  for (size_t i = 0; i < replies.size(); ++i)
    calls.emplace_back([&, i] { replies[i] = As("POST", "/api/v2/documents/export?idCls=900", R"({"filter":"D"})"); });
  // Replies may be read only after the joins. Exports that each held one connection while waiting
  // for a second would hang here.
  for (auto& c : calls) c.join();
  for (const auto& r : replies) EXPECT_EQ(r.Code(), 0) << r.raw;
  EXPECT_EQ(FileRows(), 4);
}

}  // namespace
}  // namespace tarvik::testing
