// Deleting all rows, the XLSX export and the column sets of service tables, through both route
// tables and through routes of the test's own with a fake service table engine: the path and query
// rules, the engine chosen by versionTable, what reaches the engine and the database, the sheet
// read back by a spreadsheet reader, the stored file, object storage, and the answers to each
// failure (tests/fixtures/602_service_tables.sql).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "gopkg/filestore/remote/miniostorage/miniostorage.h"
#include "internal/server/common/file_store_options.h"
#include "internal/server/middleware/client_info.h"
#include "internal/server/serv/table_operations.h"
#include "pkg/global/uuid.h"
#include "pkg/settings/config.h"
#include "tests/gopkg/filestore/remote/miniostorage/s3_stand_in.h"
#include "tests/internal/server/api/v2/workspace_kit.h"
#include "tests/internal/server/doc/router_kit.h"
#include "tests/pkg/settings/temp_dir.h"
#include "tests/pkg/xlsx/xlsx_reader.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;
using Cells = std::vector<std::string>;

constexpr const char* kOrg = "a1000000-0000-4000-8000-000000000510";
constexpr const char* kV2 = "6020";  // engine v2
constexpr const char* kV1 = "6030";  // the services' own engine

// Keeps a router of its own whose two routes call a fake engine: Faked sends requests there,
// Routed sends them through the program's route tables. A test sets fields_, rows_ and
// engineFails_ before the request, then reads the engine's calls from engine_ and the database's
// from db_.
class ServiceTableOperations : public WorkspaceTest {
protected:
  void SetUp() override {
    OpenWorkspace("serv_table_operations");
    for (const char* d : {"temp", "uploads"}) fs::create_directory(work_ / d);
    // The options are changed in place through a reference, so the temporary and stored files of
    // the exports land under work_, where the tests look for them.
    auto& opts = settings::ProcessConfig()->Opts();
    opts.Paths.TempDir = work_ / "temp";
    opts.Paths.UploadsDir = work_ / "uploads";
    auto& program = kit_->Program();
    router_.Use(middleware::ClientInfo(nullptr));
    auto g = router_.Group("/api/v2/services", {program.RequiresAuth(), program.NoMaint()});
    // Notes one line per call, such as "user 510 6030 ORG f all hard custom": caller, service,
    // table, organisation and filter, then a word for each option that is set. The caller's own id
    // is written as "user". An empty filter still leaves its space, so two spaces then stand
    // before "all".
    serv::TableEngine fake = [this](std::string_view userId, common::Table& table, std::string_view extra, bool all,
                                    const serv::TableCall&) -> global::Status {
      std::string seen = std::string(userId == user_ ? "user" : userId) + " " + table.IdObj + " " + table.IdPrmt +
                         " " + table.IdOrg + " " + table.Filter + (extra.empty() ? "" : " extra") +
                         (all ? " all" : "");
      if (!table.HardFilter.empty()) seen += " hard";
      if (table.CustomFilter) seen += " custom";
      engine_.push_back(seen);
      // The call is already noted at this point, so a scripted failure shows in engine_ too. The
      // error stays in force for later calls until Reset.
      if (engineFails_) return *engineFails_;
      table.Fields = fields_;
      // The texts are parsed again on each call, so no request sees rows changed by an earlier
      // one. A text that is not a JSON object makes as_object throw.
      for (const char* row : rows_) (void)table.Rows.Add(boost::json::parse(row).as_object());
      return {};
    };
    g.POST("/:idServ/tables/:idTable/delete-all-rows", serv::TableDeleteAllRows(program, fake));
    g.POST("/:idServ/tables/:idTable/export", serv::TableExport(program, fake));
  }
  // Keeps rows_, fields_ and the stored files: a test that wants a table without rows clears rows_
  // itself, and one that counts files has to allow for earlier exports.
  void Reset() {
    db_->ClearScripts();
    db_->ClearCalls();
    engine_.clear();
    engineFails_.reset();
  }
  // The query is passed whole, with its question mark, so that a test can leave the organisation
  // out or spoil it.
  Reply Faked(const std::string& op, const std::string& body, const std::string& table = kV1,
              const std::string& query = std::string("?idOrg=") + kOrg, const std::string& serv = "510") {
    return ServeOn(router_, {"POST", "/api/v2/services/" + serv + "/tables/" + table + "/" + op + query,
                             {kit_->Bearer(user_, "6f1c1b4e-4b7e-4a53-9b1e-6e0c7f9e2a11")}, body, kDefaultIP});
  }
  // The organisation is fixed to a valid one, so a refusal seen through this helper comes from the
  // service, the table or the body. The base picks the route table.
  Reply Routed(const std::string& op, const std::string& body, const std::string& table,
               const std::string& base = "/api/v2", const std::string& serv = "510") {
    return As("POST", base + "/services/" + serv + "/tables/" + table + "/" + op + "?idOrg=" + kOrg, body);
  }
  // An export, after which the temporary directory holds nothing of it.
  Reply Export(const Reply& r) {
    // The request has finished by now, since the reply is evaluated as the argument. A leftover
    // file is reported without stopping the test, and the reply still goes back to be checked.
    EXPECT_TRUE(fs::is_empty(work_ / "temp")) << "left in the temporary directory";
    return r;
  }
  // The recorded argument is a JSON string whose text is a JSON document of its own, hence the two
  // parses. It reads the last call; without a call the result is a JSON null, on which as_object
  // throws.
  boost::json::value Sent() {
    auto calls = db_->Calls("docTableMassDelete");
    return calls.empty() ? boost::json::value() : boost::json::parse(std::string(boost::json::parse(calls.back()).as_string()));
  }
  // Rows of the engine v2 table for the caller: "1,5", a marked-up text, no text.
  void V2Rows() {
    // The fourth row belongs to a random other person and must appear in no deletion or export.
    // The sums 1, 2 and 0 put the row without text first when the table is sorted by them.
    db_->Exec("insert into object_relation_count_service (id_obj_rlt_cnt, id_serv, id_pers, id_prmt, discription, sum1) "
              "values ('60200000-0000-4000-8000-000000000001', 510, $1::uuid, 6020, '1,5', 1), "
              "('60200000-0000-4000-8000-000000000002', 510, $1::uuid, 6020, '[b]x[/b]', 2), "
              "('60200000-0000-4000-8000-000000000003', 510, $1::uuid, 6020, null, 0), "
              "('60200000-0000-4000-8000-000000000004', 510, gen_random_uuid(), 6020, 'чужая', 4)",
              {user_});
  }
  // Spreads a stored name over directories: "abcdef" lies at uploads/a/bc/def. A name shorter than
  // three characters makes substr throw.
  std::string StoredPath(const std::string& fname) {
    return work_ / ("uploads/" + fname.substr(0, 1) + "/" + fname.substr(1, 2) + "/" + fname.substr(3));
  }
  int FileRows() { return std::stoi(db_->Scalar("select count(*) from linked_files")); }

  TempDir work_;
  httpserver::Router router_;
  std::vector<std::string> engine_;
  std::optional<global::Error> engineFails_;
  std::vector<common::TableField> fields_;
  // Holds bare pointers and owns nothing, so it may be given string literals but not the text of a
  // temporary string.
  std::vector<const char*> rows_;
};

TEST_F(ServiceTableOperations, DeleteAllRefusesBadPathsAndOrganisations) {
  for (const auto& base : kBothVersions) {
    // One id is wrong in each pair, so each of the two is shown to be checked by itself.
    for (const auto& [serv, table] : {std::pair{"x", kV1}, std::pair{"510", "t"}}) {
      auto r = Routed("delete-all-rows", "{}", table, base, serv);
      EXPECT_EQ(r.status, 422) << serv << " " << table;
      EXPECT_EQ(r.Msg(), "Переданы неверные параметры");
    }
  }
  for (const std::string query : {"", "?idOrg=x"}) {
    // The body is broken as well, so the 422 shows that the organisation is checked before the
    // body is read. With a valid organisation the same body gives 4006.
    auto r = Faked("delete-all-rows", "not json", kV1, query);
    EXPECT_EQ(r.status, 422) << query;
    EXPECT_EQ(r.Msg(), "Неправильный идентификатор организации");
  }
  EXPECT_EQ(Faked("delete-all-rows", "not json").Code(), 4006);
  EXPECT_TRUE(engine_.empty());
}

TEST_F(ServiceTableOperations, DeleteAllSendsTheRowsTheEngineRead) {
  // The ids r1 and r2 are to be sent on, r2 without its further field n; the third row has no id
  // cell and adds nothing to the list.
  rows_ = {R"({"id":{"value":"r1"},"c1":{"value":"A"}})", R"({"id":{"value":"r2","n":7}})", R"({"c1":{"value":"B"}})"};
  // The id_row, id_serv and userId sent here must all lose: the rows come from the engine, the
  // service from the path and the user from the token. The hard filter reaches the engine but is
  // not part of what the database gets.
  const std::string body = R"({"filter":"f","customFilter":{"c1":"v"},"hardFilter":{"c1":[{"condition":"=",)"
                           R"("type":"text","value":"x"}]},"id_row":["z"],"id_serv":"9","userId":"other"})";
  auto r = Faked("delete-all-rows", body);
  ASSERT_EQ(Json(r.body), R"({"code":0,"result":{"510":{}}})");
  EXPECT_EQ(engine_, std::vector<std::string>{std::string("user 510 6030 ") + kOrg + " f all hard custom"});
  // Parsed values are compared rather than texts, so the order of the keys does not matter.
  EXPECT_EQ(Sent(), boost::json::parse(std::string(R"({"id_serv":"510","id_org":")") + kOrg +
                                       R"(","id_param":"6030","filter":"f","customFilter":{"c1":"v"},)" +
                                       R"("id_row":["r1","r2"],"userId":")" + user_ + R"("})"));

  // No rows: no "id_row", whatever the client sent; no customFilter: null.
  Reset();
  rows_.clear();
  ASSERT_EQ(Faked("delete-all-rows", R"({"id_row":["z"]})").Code(), 0);
  EXPECT_EQ(Sent(), boost::json::parse(std::string(R"({"id_serv":"510","id_org":")") + kOrg +
                                       R"(","id_param":"6030","filter":"","customFilter":null,"userId":")" + user_ +
                                       R"("})"));

  // The services' own engine reads no column filters: nothing is deleted.
  Reset();
  auto filtered = Faked("delete-all-rows", R"({"columnFilter":{"c1":"v"}})");
  EXPECT_EQ(Json(filtered.body), R"({"code":4000,"msg":"Возникла ошибка при удалении"})");
  // The fake engine was not called, so the refusal is made before the engine runs and does not
  // depend on it.
  EXPECT_TRUE(engine_.empty());
  EXPECT_TRUE(db_->Calls("docTableMassDelete").empty());
}

TEST_F(ServiceTableOperations, DeleteAllFailuresAndResults) {
  struct Case {
    const char* name;
    std::function<void()> script;
    int code;
    std::string msg;
  };
  // Failures up to reading the table give 4000 and a failing deletion gives 4002, none of them
  // showing the raised text. An "error" in the database's result becomes the message itself, and
  // the rest of that result is dropped.
  const Case cases[] = {
      {"the engine fails", [&] { engineFails_ = global::Error("сбой"); }, 4000, "Возникла ошибка при удалении"},
      {"the configuration fails", [&] { db_->ScriptRaise("doc GetParamCP serv", "сбой"); }, 4000,
       "Возникла ошибка при удалении"},
      {"the database fails", [&] { db_->ScriptRaise("docTableMassDelete", "сбой"); }, 4002,
       "Возникла ошибка при загрузке таблицы"},
      {"an error", [&] { db_->ScriptResult("docTableMassDelete", R"({"error":"E","x":1})"); }, 4000, "E"},
  };
  for (const auto& k : cases) {
    // Must come before the script: a failure left from the previous case would otherwise answer
    // this one.
    Reset();
    k.script();
    auto r = Faked("delete-all-rows", "{}");
    EXPECT_EQ(r.Code(), k.code) << k.name;
    EXPECT_EQ(r.Msg(), k.msg) << k.name;
  }
  Reset();
  db_->ScriptResult("docTableMassDelete", R"({"deleted":2})");
  // The database's object is nested under the service id from the path.
  EXPECT_EQ(Json(Faked("delete-all-rows", "{}").body), R"({"code":0,"result":{"510":{"deleted":2}}})");
}

TEST_F(ServiceTableOperations, DeleteAllThroughTheRoutes) {
  // The rows are inserted once for both rounds, and the second expects the same three ids, so the
  // fixture's docTableMassDelete must leave the rows in place.
  V2Rows();
  for (const auto& base : kBothVersions) {
    Reset();
    // The services' own engine reads the table; here it has no column rows, so it shows no row
    // and none is named to the database.
    auto own = Routed("delete-all-rows", "{}", kV1, base);
    EXPECT_EQ(own.Code(), 0) << base << " " << own.raw;
    // Stops the test when no call was made, because Sent would then give a null and as_object
    // below would throw.
    ASSERT_EQ(db_->Calls("docTableMassDelete").size(), 1u);
    EXPECT_FALSE(Sent().as_object().contains("id_row"));
    Reset();

    // Engine v2 reads the caller's rows (their id cells as the fixture's row context answers them).
    auto r = Routed("delete-all-rows", "{}", kV2, base);
    ASSERT_EQ(r.Code(), 0) << base << " " << r.raw;
    // Kept in a variable because the loop below walks an array inside it; a temporary from Sent
    // could be gone before the first step.
    const boost::json::value sent = Sent();
    std::vector<std::string> ids;
    for (const auto& id : sent.at("id_row").as_array()) ids.emplace_back(id.as_string());
    // The request names no sorting, so the order of the rows is not part of what is checked. Three
    // ids are expected of the four rows inserted, the other person's being left out.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"ctx 60200000-0000-4000-8000-000000000001",
                                             "ctx 60200000-0000-4000-8000-000000000002",
                                             "ctx 60200000-0000-4000-8000-000000000003"}));
  }
}

TEST_F(ServiceTableOperations, ExportOfAVersionTwoTable) {
  V2Rows();
  for (const auto& base : kBothVersions) {
    // Asks for one row per page, sorted by a column that it also hides: the page must not cut the
    // export, and the sorting must work although the column is not shown. The id_serv in the body
    // differs from the path's and must not matter.
    auto r = Export(As("POST", base + "/services/510/tables/6020/export?idOrg=" + std::string(kOrg),
                       R"({"hiddenFields":["6022"],"sortBy":"6022","currentPage":1,"perPage":1,"id_serv":"9"})"));
    ASSERT_EQ(r.Code(), 0) << base << " " << r.raw;
    const auto& result = r.Result().as_object();
    EXPECT_EQ(result.at("fileName"), "Table.xlsx");
    const std::string id(result.at("id").as_string());
    // The last column tells whether the file expires a day after it was created, give or take two
    // minutes, so the clocks need not agree exactly.
    auto row = db_->Query("select orig_file_name, rep::text, access_by_link::text, creator::text, fname, size_bytes::text, "
                          "(abs(extract(epoch from max_lifetime - created_at) - 86400) < 120)::text "
                          "from linked_files where id = $1::uuid",
                          {id});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(*row[0][0], "Table.xlsx");
    EXPECT_EQ(*row[0][1], "true");
    EXPECT_EQ(*row[0][2], "true");
    EXPECT_EQ(*row[0][3], user_);
    EXPECT_EQ(*row[0][5], std::to_string(result.at("size").as_int64()));
    EXPECT_EQ(*row[0][6], "true");
    auto book = ReadXlsx(StoredPath(*row[0][4]));
    ASSERT_TRUE(book.ok);
    EXPECT_EQ(book.sheets, std::vector<std::string>{"Sheet1"});
    // The heading and the caller's three rows; the fourth inserted row is another person's.
    ASSERT_EQ(book.rows.size(), 4u) << "every row of the caller, whatever the page";
    EXPECT_EQ(book.rows[0], Cells{"s:Наименование партии"});
    EXPECT_EQ(book.rows[1], Cells{""}) << "by the hidden sum: the row without text first";
    // The text "1,5" arrives as the number 1.5, its comma read as a decimal point. In the reader's
    // cells "n:" marks a number and "s:" a text.
    EXPECT_EQ(book.rows[2], Cells{"n:1.5"});
    EXPECT_EQ(book.rows[3], Cells{"s:x"});
  }
}

TEST_F(ServiceTableOperations, ExportTurnsTextsThatReadAsNumbersIntoNumbers) {
  // Columns are hidden by IdPrmt, not by Key: the "2" in the request's hiddenFields takes out c2.
  // The markup in the first label must be gone from the heading.
  fields_ = {{.Key = "c1", .Label = "[b]Ч[/b]", .IdPrmt = "1"}, {.Key = "c2", .Label = "Скрыта", .IdPrmt = "2"}};
  // "-1,25e2" is read as -1.25e2, which is -125, and "007" as 7. Infinity, NaN, hexadecimal, a
  // value too large for a double and a text with two commas stay texts, while a JSON number stays
  // a number.
  rows_ = {R"({"c1":{"value":"-1,25e2"},"c2":{"value":"h"}})", R"({"c1":{"value":"007"}})",
           R"({"c1":{"value":"inf"}})",                         R"({"c1":{"value":"nan"}})",
           R"({"c1":{"value":"0x10"}})",                        R"({"c1":{"value":"1e999"}})",
           R"({"c1":{"value":"1,2,3"}})",                       R"({"c1":{"value":7}})",
           R"({"c2":{"value":"only hidden"}})"};
  auto r = Export(Faked("export", R"({"hiddenFields":["2"]})"));
  ASSERT_EQ(r.Code(), 0) << r.raw;
  EXPECT_EQ(engine_, std::vector<std::string>{std::string("user 510 6030 ") + kOrg + "  all"});
  auto book = ReadXlsx(StoredPath(db_->Scalar("select fname from linked_files")));
  ASSERT_TRUE(book.ok);
  std::vector<std::string> cells;
  // A row may come back without cells, so the first one is taken only if it exists.
  for (const auto& row : book.rows) cells.push_back(row.empty() ? "" : row[0]);
  // Nine rows went in and nine entries come out, the heading among them: the last row has nothing
  // but a hidden cell and leaves no entry.
  EXPECT_EQ(cells, (std::vector<std::string>{"s:Ч", "n:-125", "n:7", "s:inf", "s:nan", "s:0x10", "s:1e999", "s:1,2,3",
                                             "n:7"}))
      << "a row with no cell shown ends nothing";
}

TEST_F(ServiceTableOperations, ExportRefusalsAndFailures) {
  for (const auto& base : kBothVersions) {
    auto serv = Routed("export", "{}", kV1, base, "x");
    EXPECT_EQ(serv.status, 422);
    EXPECT_EQ(serv.Code(), 4005);
    EXPECT_EQ(serv.Msg(), "Неправильный идентификатор сервиса");
    auto table = Routed("export", "{}", "t", base);
    EXPECT_EQ(table.Code(), 4005);
    EXPECT_EQ(table.Msg(), "Неправильный идентификатор таблицы");
    // The services' own engine reads the table (here without column rows: an empty workbook).
    EXPECT_EQ(Export(Routed("export", "{}", kV1, base)).Code(), 0) << base;
  }
  EXPECT_EQ(Faked("export", "[]").Code(), 4006);
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string msg;
  };
  // The two differ in SQLSTATE: P0001 is what a plain RAISE EXCEPTION gives, and its text is meant
  // to reach the client, while the text of any other failure is replaced by a general one.
  global::DbError message{.sqlstate = "P0001", .message = "M"};
  global::DbError other{.sqlstate = "42000", .message = "сбой"};
  const Case cases[] = {
      {"a message", [&] { engineFails_ = global::Error::FromDb(message); }, "M"},
      {"another failure", [&] { engineFails_ = global::Error::FromDb(other); }, "Ошибка при загрузке таблицы"},
      {"the configuration fails", [&] { db_->ScriptRaise("doc GetParamCP serv", "M"); }, "Ошибка при загрузке таблицы"},
  };
  for (const auto& k : cases) {
    Reset();
    k.script();
    auto r = Export(Faked("export", "{}"));
    EXPECT_EQ(r.Code(), 4000) << k.name;
    EXPECT_EQ(r.Msg(), k.msg) << k.name;
  }
  Reset();
  // The exports of the own engine's table above stored their files.
  const auto stored = FileRows();
  // Settings that cannot be read give 4002, and settings that are not an object give 4006. The
  // second script takes the place of the first.
  db_->ScriptRaise("file_store_settings", "нет настроек");
  EXPECT_EQ(Export(Faked("export", "{}")).Code(), 4002);
  db_->ScriptResult("file_store_settings", R"("not an object")");
  EXPECT_EQ(Export(Faked("export", "{}")).Code(), 4006);
  // The settings must be readable again, or the export would fail before it reaches the uploads
  // directory.
  db_->ClearScripts();
  // A plain file where the directory should be makes storing fail whatever rights the test runs
  // with. The temporary stream is closed at the end of its statement, so the file is there before
  // the request.
  fs::remove_all(work_ / "uploads");
  std::ofstream(work_ / "uploads") << "a file in the way";
  auto local = Export(Faked("export", "{}"));
  EXPECT_EQ(local.status, 500);
  EXPECT_TRUE(local.raw.empty()) << local.raw;
  // A failed export must leave no database row that points to a file which was never stored.
  EXPECT_EQ(FileRows(), stored);
}

TEST_F(ServiceTableOperations, ExportToObjectStorageKeepsWhatItHolds) {
  miniostorage::RegisterStorage();
  auto s3 = GetS3StandIn();
  ASSERT_TRUE(s3);
  fields_ = {{.Key = "c1", .Label = "Ч", .IdPrmt = "1"}};
  rows_ = {R"({"c1":{"value":"a"}})"};

  // Two exports of the same rows make the same workbook unless a second passed between them;
  // each attempt stores under a prefix of its own.
  std::string first, second;
  std::shared_ptr<remote::Storage> storage;
  // Runs until two exports in a row get the same name, at most five times; the test for an empty
  // first lets the first round in. Should a second pass between the exports, the names differ and
  // the round is repeated.
  for (int attempt = 0; attempt < 5 && (first.empty() || first != second); ++attempt) {
    const std::string prefix = "serv-exports-" + global::NewUUID();
    // Must name the same bucket and prefix as the options below, since the test looks at the
    // storage directly for what the export put there.
    db_->ScriptResult("file_store_settings", R"({"type":"s3","s3":{"endpoint":")" + s3->endpoint +
                                                 R"(","access_key":")" + s3->accessKey + R"(","secret":")" +
                                                 s3->secret + R"(","bucket":")" + s3->bucket + R"(","prefix":")" +
                                                 prefix + R"("}})");
    common::FileStoreOptions options;
    options.S3 = {s3->endpoint, s3->accessKey, s3->secret, s3->bucket, prefix, ""};
    auto opened = common::OpenObjectStorage(options, {});
    ASSERT_TRUE(opened) << opened.error().Message();
    storage = *opened;
    // Leaves a single row after the next export, so its name can be read without an id, and makes
    // the count of two after the loop hold whatever the number of attempts.
    db_->Exec("delete from linked_files");
    auto a = Export(Faked("export", "{}"));
    ASSERT_EQ(a.Code(), 0) << a.raw;
    first = db_->Scalar("select fname from linked_files");
    EXPECT_FALSE(fs::exists(StoredPath(first))) << "uploaded: the local copy goes";
    // What the storage holds under that name from now on.
    std::istringstream marker("marker");
    // Replaces the exported workbook with six bytes, so that a second upload under this name would
    // show in the size.
    ASSERT_TRUE(storage->GetUploader().Upload(first, marker, {}));
    auto b = Export(Faked("export", "{}"));
    ASSERT_EQ(b.Code(), 0) << b.raw;
    // Two rows exist by now, so the one of this export is picked by the id in the answer.
    second = db_->Scalar("select fname from linked_files where id = $1::uuid", {std::string(b.Result().at("id").as_string())});
  }
  ASSERT_EQ(first, second);
  EXPECT_EQ(FileRows(), 2) << "a new row all the same";
  EXPECT_TRUE(fs::exists(StoredPath(second))) << "the object existed: the local copy stays";
  auto info = storage->Stat(second);
  ASSERT_TRUE(info) << info.error().Message();
  // Six is the length of "marker"; a workbook is a ZIP archive and cannot be that small.
  EXPECT_EQ(info->Size, 6) << "nothing was uploaded over it";
  EXPECT_EQ(db_->Scalar("select bool_and(rep and access_by_link and max_lifetime > now() + interval '23 hours')::text "
                        "from linked_files"),
            "true");
  ASSERT_TRUE(storage->Remove(second));
}

TEST_F(ServiceTableOperations, ColumnAndGroupSets) {
  const char* columns = "Сохранение колонок таблицы для сервиса";
  const char* groups = "Сохранение групп колонок таблицы для сервиса";
  for (const auto& base : kBothVersions) {
    // Makes sure the arguments read below were sent in this round and not by the other route
    // table.
    db_->ClearCalls();
    auto set = Routed("set-columns", R"({"hidden":["c1"],"visible":["c2","c3"]})", kV1, base);
    EXPECT_EQ(Json(set.body), R"({"code":1000,"msg":"Сохранение набора колонок выполнено успешно"})") << base;
    EXPECT_EQ(LastArg(columns, "hidden"), R"(["c1"])");
    EXPECT_EQ(LastArg(columns, "visible"), R"(["c2","c3"])");
    EXPECT_EQ(LastArg(columns, "idPrmt"), "6030");
    EXPECT_EQ(LastArg(columns, "idPrsn"), user_);
    // The groups are passed on as they came, even an element that is an object and not a list.
    auto grouped = Routed("set-groups", R"({"groups":[["c1"],{"x":1}]})", kV1, base);
    EXPECT_EQ(Json(grouped.body), R"({"code":1000,"msg":"Сохранение групп колонок выполнено успешно"})");
    EXPECT_EQ(LastArg(groups, "groups"), R"([["c1"],{"x":1}])");
  }
  ASSERT_EQ(Routed("set-groups", "{}", kV1).Code(), 1000);
  // A missing list reaches the database as a JSON null, not as an empty list.
  EXPECT_EQ(LastArg(groups, "groups"), "null");
  ASSERT_EQ(Routed("set-columns", "{}", kV1).Code(), 1000);
  EXPECT_EQ(LastArg(columns, "hidden"), "null");

  for (const auto& [serv, table] : {std::pair{"x", kV1}, std::pair{"510", "t"}}) {
    auto r = Routed("set-groups", "{}", table, "/api/v2", serv);
    EXPECT_EQ(r.Code(), 4005);
    EXPECT_EQ(r.Msg(), "Переданы неверные параметры");
  }
  // A text where a list is expected is refused as a bad body.
  EXPECT_EQ(Routed("set-columns", R"({"hidden":"c1"})", kV1).Code(), 4006);
  db_->ScriptRaise(groups, "сбой");
  auto failed = Routed("set-groups", "{}", kV1);
  EXPECT_EQ(failed.Code(), 4000);
  EXPECT_EQ(failed.Msg(), "Ошибка при изменении значения");
}

}  // namespace
}  // namespace tarvik::testing
