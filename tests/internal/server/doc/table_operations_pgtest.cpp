// The column and group sets and the XLSX export of document tables, through both route tables on
// the fixture database: what the store texts are bound with, the refusals, the exported sheet
// read back by a spreadsheet reader, the stored file and its row, object storage, and the
// failures of each step, after which nothing of the export is left in the temporary directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "gopkg/filestore/remote/miniostorage/miniostorage.h"
#include "internal/server/common/file_store_options.h"
#include "pkg/global/uuid.h"
#include "pkg/settings/config.h"
#include "tests/gopkg/filestore/remote/miniostorage/s3_stand_in.h"
#include "tests/internal/server/api/v2/workspace_kit.h"
#include "tests/internal/server/doc/engine_v1_kit.h"
#include "tests/pkg/settings/temp_dir.h"
#include "tests/pkg/xlsx/xlsx_reader.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;
using K = EngineV1Kit;
using Cells = std::vector<std::string>;

// Drives the set-columns, set-groups and export operations of document tables over HTTP and checks
// the reply, the arguments the database was given and the workbook that was stored. A test seeds a
// table through the kit, posts a request, then finds the stored file by the fname of its
// linked_files row and reads it back. The database fixture is shared state within a test: scripted
// answers and recorded calls stay until ClearScripts or ClearCalls, so their place between
// requests matters. The temporary and uploads directories belong to the test, which lets each
// export check that nothing was left behind.
constexpr const char* kColumnsText = "Сохранение колонок таблицы для документа";
constexpr const char* kGroupsText = "Сохранение групп колонок таблицы для документа";

class TableOperations : public WorkspaceTest {
protected:
  // The workspace opens first, because the kit is built on its db_. The temp directory must exist
  // before any export: fs::is_empty throws on a path that is not there.
  void SetUp() override {
    OpenWorkspace("table_operations");
    kit_ = std::make_unique<EngineV1Kit>(*db_);
    kit_->Reset();
    for (const char* d : {"temp", "uploads"}) fs::create_directory(work_ / d);
    // Taken by reference, so the two paths land in the process configuration itself and not in a
    // copy.
    auto& opts = settings::ProcessConfig()->Opts();
    opts.Paths.TempDir = work_ / "temp";
    opts.Paths.UploadsDir = work_ / "uploads";
  }

  // The ids are pasted into the path as given, so a test can send a malformed one; an empty table
  // leaves two slashes in a row, which no route takes.
  Reply Post(const std::string& op, const std::string& body = "{}", const std::string& version = "/api/v2",
             const std::string& doc = K::kDoc, const std::string& table = "20000100") {
    return As("POST", version + "/documents/" + doc + "/tables/" + table + "/" + op, body);
  }
  // The export, after which the temporary directory holds nothing of it.
  Reply Export(const std::string& body = "{}", const std::string& table = "20000100",
               const std::string& doc = K::kDoc) {
    // The directory check is an EXPECT, since a fatal assertion cannot be used in a function that
    // returns a value. It runs after refused and failed exports as well as after good ones.
    auto r = Post("export", body, "/api/v2", doc, table);
    EXPECT_TRUE(fs::is_empty(work_ / "temp")) << "left in the temporary directory";
    return r;
  }
  // The columns of the export: a marked-up name, a sum to 100, a column the client hides.
  void Table(const std::string& config = "{}", int64_t id = K::kTable) {
    // The id goes to the table and to each column, so a test can seed a second table such as
    // 20000200. The column numbers 5001 to 5004 are what hiddenFields names in a request.
    kit_->Table(config, id);
    kit_->Column(5001, "Наименование [b]товара[/b]", "discription", 14976, "{}", "", id);
    kit_->Column(5002, "Сумма", "sum1", 14993, R"({"sumcolumn":true,"sumcolumnround":2})", "", id);
    kit_->Column(5003, "Примечание", "discript3", 14976, "{}", "", id);
    kit_->Column(5004, "Готово", "bool1", 1500027, "{}", "", id);
  }
  // The values are SQL expressions, which is why texts carry their own single quotes and numbers
  // do not. The second row leaves discript3 out. The sums 40 and 60.5 make the 100.5 expected in
  // the header.
  void TwoRows(int64_t table = K::kTable) {
    kit_->Row({{"discription", "'[b]Болт[/b] М8'"}, {"sum1", "40"}, {"discript3", "'скрыто'"}, {"bool1", "true"}}, K::kDoc, table);
    kit_->Row({{"discription", "'Гайка'"}, {"sum1", "60.5"}, {"bool1", "false"}}, K::kDoc, table);
  }
  // The first character of the name is one directory and the next two are another: "abcdef" lies
  // at uploads/a/bc/def. The name needs at least three characters, or substr throws.
  std::string StoredPath(const std::string& fname) {
    return work_ / ("uploads/" + fname.substr(0, 1) + "/" + fname.substr(1, 2) + "/" + fname.substr(3));
  }
  // Counts the whole table, so 0 after a failed export means that no earlier step of the test
  // registered a file either.
  int FileRows() { return std::stoi(db_->Scalar("select count(*) from linked_files")); }

  TempDir work_;
  // A pointer, because the kit can be made only once OpenWorkspace has set db_.
  std::unique_ptr<EngineV1Kit> kit_;
};

// An absent list and an explicit null are both bound as null, while an empty list stays "[]", so
// the store can tell "not given" from "nothing chosen".
TEST_F(TableOperations, SetColumnsBindsTheListsAsJson) {
  struct Case {
    std::string body, hidden, visible;
  } cases[] = {
      {"{}", "null", "null"},
      {R"({"hidden":["c1"],"visible":["c2","c3"]})", R"(["c1"])", R"(["c2","c3"])"},
      {R"({"hidden":[],"visible":null})", "[]", "null"},
  };
  for (const auto& version : kBothVersions) {
    for (const auto& c : cases) {
      // The leading zeros show that the table id is passed on as text: read as a number and
      // printed again it would come out as 20000100.
      auto r = Post("set-columns", c.body, version, K::kDoc, "0020000100");
      ASSERT_EQ(r.status, 200) << r.raw;
      EXPECT_EQ(r.Code(), 1000) << c.body;
      EXPECT_EQ(r.Msg(), "Сохранение набора колонок выполнено успешно");
      // The success reply has no "result" key at all, not one that is null.
      EXPECT_EQ(r.body.as_object().count("result"), 0u) << r.raw;
      EXPECT_EQ(LastArg(kColumnsText, "hidden"), c.hidden) << c.body;
      EXPECT_EQ(LastArg(kColumnsText, "visible"), c.visible) << c.body;
      EXPECT_EQ(LastArg(kColumnsText, "idPrmt"), "0020000100") << "the path text as it came";
      EXPECT_EQ(LastArg(kColumnsText, "idPrsn"), user_);
    }
  }
}

// The elements of the groups list may be of mixed types: a number, a text and an object come
// through in their order and unchanged.
TEST_F(TableOperations, SetGroupsBindsTheListAsJson) {
  struct Case {
    std::string body, groups;
  } cases[] = {
      {R"({"groups":[1,"a",{"x":1}]})", R"([1,"a",{"x":1}])"},
      {"{}", "null"},
  };
  for (const auto& c : cases) {
    auto r = Post("set-groups", c.body);
    EXPECT_EQ(r.Code(), 1000) << r.raw;
    EXPECT_EQ(r.Msg(), "Сохранение групп колонок выполнено успешно");
    EXPECT_EQ(LastArg(kGroupsText, "groups"), c.groups) << c.body;
    EXPECT_EQ(LastArg(kGroupsText, "idPrmt"), "20000100");
    EXPECT_EQ(LastArg(kGroupsText, "idPrsn"), user_);
  }
}

// For both operations, a failure in the database gives a general message without the database's
// own text, and a request with bad ids or a body of the wrong shape is turned down before the
// statement runs.
TEST_F(TableOperations, SetColumnsAndGroupsRefusals) {
  for (const std::string op : {"set-columns", "set-groups"}) {
    const std::string text = op == "set-columns" ? kColumnsText : kGroupsText;
    db_->ScriptRaise(text, "нельзя");
    auto failed = Post(op);
    EXPECT_EQ(failed.Code(), 4000) << op;
    EXPECT_EQ(failed.Msg(), "Ошибка при изменении значения");
    EXPECT_EQ(failed.raw.find("нельзя"), std::string::npos);
    db_->ClearScripts();
    // Forgets the call that was made to fail above, so that the check at the end of the loop
    // speaks for the refused requests alone.
    db_->ClearCalls();
    for (const auto& [doc, table] : {std::pair{"x", "20000100"}, std::pair{K::kDoc, "t"}, std::pair{K::kDoc, ""}}) {
      auto r = Post(op, "{}", "/api/v2", doc, table);
      // table[0] of the empty text is its terminating zero, hence false: that path matches no
      // route and gives 404, while a malformed id reaches the handler and gives 422.
      EXPECT_EQ(r.status, table[0] ? 422 : 404) << op << " " << doc << " " << table;
      // The 404 does not come from the handler, so its code and message are not compared.
      if (!table[0]) continue;
      EXPECT_EQ(r.Code(), 4005);
      EXPECT_EQ(r.Msg(), "Переданы неверные параметры");
    }
    // Both bodies are valid JSON of the wrong shape: a number where a column name is expected, and
    // an object where a list is.
    auto wrongJson = Post(op, op == "set-columns" ? R"({"hidden":[1]})" : R"({"groups":{}})");
    EXPECT_EQ(wrongJson.Code(), 4006) << op;
    EXPECT_TRUE(db_->Calls(text).empty()) << op;
  }
}

// Follows one export from the reply to the file row, the file on disk and its cells, for both
// versions. The request hides column 5003 and asks for a page of one row; the hiding takes effect
// and the page does not.
TEST_F(TableOperations, ExportWritesTheShownColumnsAndStoresTheFile) {
  Table();
  TwoRows();
  for (const auto& version : kBothVersions) {
    // Each version is judged by its own calls, not by those of the pass before.
    db_->ClearCalls();
    auto r = Post("export", R"({"hiddenFields":["5003"],"currentPage":1,"perPage":1})", version);
    ASSERT_EQ(r.Code(), 0) << r.raw;
    EXPECT_TRUE(fs::is_empty(work_ / "temp"));
    // No cell's value depends on an edit right here: none is asked, nor what only a page shows.
    for (const char* text : {"doc GetEdit", "doc GetEditPredefinedObject", "pglobal.multi_level_header_4"})
      EXPECT_TRUE(db_->Calls(text).empty()) << text;
    const auto& result = r.Result().as_object();
    EXPECT_EQ(result.at("fileName"), "Table.xlsx");
    const std::string id(result.at("id").as_string());
    // Everything is selected as text and read by position below. The lifetime is compared with one
    // day, 86400 seconds, allowing two minutes either way for the time between the two timestamps.
    auto row = db_->Query("select orig_file_name, rep::text, access_by_link::text, creator::text, fname, type, "
                          "size_bytes::text, (abs(extract(epoch from max_lifetime - created_at) - 86400) < 120)::text "
                          "from linked_files where id = $1::uuid",
                          {id});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(*row[0][0], "Table.xlsx");
    EXPECT_EQ(*row[0][1], "true");
    EXPECT_EQ(*row[0][2], "true");
    EXPECT_EQ(*row[0][3], user_);
    EXPECT_EQ(*row[0][5], "application/zip") << "as the store tells it by the content";
    EXPECT_EQ(*row[0][6], std::to_string(result.at("size").as_int64()));
    EXPECT_EQ(*row[0][7], "true");
    // Position 4 is fname, the name the store chose; it has nothing to do with the Table.xlsx
    // shown to the client.
    const std::string path = StoredPath(*row[0][4]);
    ASSERT_TRUE(fs::exists(path));
    // The size in the reply, in the row and on disk must be the same number.
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(path)), result.at("size").as_int64());

    auto book = ReadXlsx(path);
    ASSERT_TRUE(book.ok);
    EXPECT_EQ(book.sheets, std::vector<std::string>{"Sheet1"});
    ASSERT_EQ(book.rows.size(), 3u) << "every row, whatever the page";
    // The reader puts the cell's type before its value: s for text, n for number, b for boolean.
    // The [b] marks are gone from the caption, and the summed column carries its total, 40 + 60.5
    // = 100.5, on a second line of the header.
    EXPECT_EQ(book.rows[0], (Cells{"s:Наименование товара", "s:Сумма\n∑ 100.5", "s:Готово"}));
    // The row added last comes first.
    EXPECT_EQ(book.rows[1], (Cells{"s:Гайка", "n:60.5", "b:false"}));
    EXPECT_EQ(book.rows[2], (Cells{"s:Болт М8", "n:40", "b:true"}));
  }
}

// With no rows the summed column's caption stands alone, without a total line. Nothing is hidden
// here, so the note column appears too.
TEST_F(TableOperations, ExportOfATableWithoutRowsIsItsHeader) {
  Table();
  auto r = Export();
  ASSERT_EQ(r.Code(), 0) << r.raw;
  // One export in this test means one row, so the query needs no condition.
  auto book = ReadXlsx(StoredPath(db_->Scalar("select fname from linked_files")));
  ASSERT_TRUE(book.ok);
  ASSERT_EQ(book.rows.size(), 1u);
  EXPECT_EQ(book.rows[0], (Cells{"s:Наименование товара", "s:Сумма", "s:Примечание", "s:Готово"}));
}

// The table is marked as version 2, yet its rows must be read by getTableRows, the call that
// ordinary tables use, and not by the version 2 tree call. The three rows are the header and the
// two seeded ones.
TEST_F(TableOperations, ExportReadsAVersionTwoTableThroughEngineOne) {
  Table(R"({"versionTable":2})", 20000200);
  TwoRows(20000200);
  auto r = Export("{}", "20000200");
  ASSERT_EQ(r.Code(), 0) << r.raw;
  EXPECT_FALSE(db_->Calls("getTableRows").empty());
  EXPECT_TRUE(db_->Calls("pglobal.get_pseudotreev2").empty());
  auto book = ReadXlsx(StoredPath(db_->Scalar("select fname from linked_files")));
  ASSERT_TRUE(book.ok);
  EXPECT_EQ(book.rows.size(), 3u);
}

// Unlike an ordinary table, whose export ignores the page, this list is cut to it: page 2 at 2 per
// page skips two of the five documents and writes the third and the fourth.
TEST_F(TableOperations, ExportOfRelatedDocumentsIsThePageAskedFor) {
  for (int i = 1; i <= 5; ++i)
    db_->Exec("insert into test_related_documents (id_obj, doc, name, num, dt) values ($1::uuid, null, $2, $3, '2024')",
              {K::kDoc, "Д" + std::to_string(i), "N" + std::to_string(i)});
  // The word related_documents stands in the path where a table id would.
  auto r = Export(R"({"currentPage":2,"perPage":2})", "related_documents");
  ASSERT_EQ(r.Code(), 0) << r.raw;
  auto book = ReadXlsx(StoredPath(db_->Scalar("select fname from linked_files")));
  ASSERT_TRUE(book.ok);
  ASSERT_EQ(book.rows.size(), 3u) << "the header and rows 3 and 4";
  EXPECT_EQ(book.rows[1][0], "s:Д3");
  EXPECT_EQ(book.rows[2][0], "s:Д4");
}

// The cell limit counts characters, not bytes: 40000 letters of two bytes each are cut to 32767
// letters, which are 65534 bytes, with no letter split in half.
TEST_F(TableOperations, ExportCutsALongTextAtTheCellLimit) {
  Table();
  // repeat is run by the database, as row values are SQL expressions.
  kit_->Row({{"discription", "repeat('ы', 40000)"}, {"sum1", "1"}});
  auto r = Export();
  ASSERT_EQ(r.Code(), 0) << r.raw;
  auto book = ReadXlsx(StoredPath(db_->Scalar("select fname from linked_files")));
  ASSERT_TRUE(book.ok);
  ASSERT_EQ(book.rows.size(), 2u);
  std::string cut;
  for (int i = 0; i < 32767; ++i) cut += "ы";
  EXPECT_EQ(book.rows[1][0], "s:" + cut);
}

TEST_F(TableOperations, ExportToObjectStorage) {
  miniostorage::RegisterStorage();
  auto s3 = GetS3StandIn();
  ASSERT_TRUE(s3);
  // A fresh prefix keeps this run's objects apart from anything else in the bucket.
  const std::string prefix = "exports-" + global::NewUUID();
  db_->ScriptResult("file_store_settings", R"({"type":"s3","s3":{"endpoint":")" + s3->endpoint + R"(","access_key":")" +
                                               s3->accessKey + R"(","secret":")" + s3->secret + R"(","bucket":")" +
                                               s3->bucket + R"(","prefix":")" + prefix + R"("}})");
  Table();
  TwoRows();
  auto r = Export();
  ASSERT_EQ(r.Code(), 0) << r.raw;
  const std::string fname = db_->Scalar("select fname from linked_files");
  EXPECT_FALSE(fs::exists(StoredPath(fname))) << "uploaded: the local copy goes";
  common::FileStoreOptions options;
  // The same values as in the scripted settings, prefix included, so the lookup below goes to the
  // place the server wrote to and needs no more than fname.
  options.S3 = {s3->endpoint, s3->accessKey, s3->secret, s3->bucket, prefix, ""};
  auto storage = common::OpenObjectStorage(options, {});
  ASSERT_TRUE(storage) << storage.error().Message();
  auto info = (*storage)->Stat(fname);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Size, r.Result().at("size").as_int64());
  EXPECT_EQ(info->Sys["x-amz-meta-origname"], "Table.xlsx");
  // Removes the uploaded object, and fails the test if that cannot be done.
  ASSERT_TRUE((*storage)->Remove(fname));
}

// Goes through the steps of an export in turn: the ids and body, reading the rows, reading the
// store settings, uploading, and writing locally. Each step has its own code, and the row count
// shows that no failed export registers a file.
TEST_F(TableOperations, ExportRefusalsAndFailures) {
  Table();
  TwoRows();
  auto wrongDoc = Export("{}", "20000100", "x");
  EXPECT_EQ(wrongDoc.status, 422);
  EXPECT_EQ(wrongDoc.Code(), 4005);
  EXPECT_EQ(wrongDoc.Msg(), "Неправильный идентификатор документа");
  // An array is valid JSON but not the object expected, so it counts as a wrong body.
  EXPECT_EQ(Export("[]").Code(), 4006);

  db_->ScriptRaise("getTableRows", "нельзя");
  auto engine = Export();
  EXPECT_EQ(engine.Code(), 4000);
  EXPECT_EQ(engine.Msg(), "Ошибка при загрузке таблицы");
  // Without this the table would go on failing, and the later steps would not be reached.
  db_->ClearScripts();

  db_->ScriptRaise("file_store_settings", "нет настроек");
  auto read = Export();
  EXPECT_EQ(read.Code(), 4002);
  EXPECT_EQ(read.Errors(), std::vector<std::string>{"нет настроек"});
  // Replaces the failure scripted above. Settings that cannot be read give 4002, while settings
  // that are read but are no object give 4006.
  db_->ScriptResult("file_store_settings", R"("not an object")");
  EXPECT_EQ(Export().Code(), 4006);

  miniostorage::RegisterStorage();
  // The settings are well formed, but nothing is expected to listen at the endpoint, so the
  // failure comes at the upload. The recognisable secret is there to be searched for in the reply.
  db_->ScriptResult("file_store_settings",
                    R"({"type":"s3","s3":{"endpoint":"127.0.0.1:1","access_key":"AK","secret":"TOPSECRET","bucket":"b"}})");
  auto upload = Export();
  EXPECT_EQ(upload.Code(), 4000);
  EXPECT_EQ(upload.Msg(), "Возникла ошибка при сохранении файла");
  EXPECT_EQ(upload.raw.find("TOPSECRET"), std::string::npos);
  EXPECT_EQ(FileRows(), 0);
  // Drops the s3 settings, so that the last export goes to the uploads directory again.
  db_->ClearScripts();

  // An uploads directory that cannot be made: the bare 500.
  fs::remove_all(work_ / "uploads");
  // The directory has to be removed first, as a file cannot take its name while it exists. The
  // unnamed stream closes at the end of the statement, so the file is in place before the export.
  // This comes last because it spoils the directory for anything after it.
  std::ofstream(work_ / "uploads") << "a file in the way";
  auto local = Export();
  EXPECT_EQ(local.status, 500);
  EXPECT_TRUE(local.raw.empty()) << local.raw;
  EXPECT_EQ(FileRows(), 0);
}

}  // namespace
}  // namespace tarvik::testing
