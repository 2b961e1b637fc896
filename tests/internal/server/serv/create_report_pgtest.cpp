// POST /services/:idServ/create-report through a real server on the fixture database, with the
// stand-in report program: the program's arguments, the header on every answer after the
// connection, the stored file and its row, the failures of every step, a client that leaves, and
// object storage.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "internal/server/dbpg/registry.h"
#include "internal/server/serv/create_report.h"
#include "pkg/global/uuid.h"
#include "pkg/httpserver/server.h"
#include "tests/internal/server/api/v2/credentials_kit.h"
#include "tests/internal/server/doc/report_kit.h"
#include "tests/pkg/httpserver/test_client.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using httpserver::testing::Connection;

// Starts a real HTTP server for each test and follows a report from two database lookups, the form
// and its name, through a spawned program to a row in linked_files. Post and Print send the raw
// request and parse the answer, while OnlyRun and Runs tell how the program was started. Tests
// steer the outcome with scripts on the database calls, with the process-wide settings, and with
// REPORT_STUB_MODE and REPORT_STUB_CONTENT in the environment. The database pool, the working
// directories and the user's token have to exist before the server takes requests.
constexpr const char* kName = "наименование печатной формы из сервиса";
constexpr const char* kForm = "получить печатную форму сервис";
// Holds Cyrillic letters, so its size in UTF-8 bytes (15) differs from its number of characters
// (12); the size in the answer is compared with the bytes.
constexpr const char* kPdf = "%PDF-1.4 акт";

class ServiceReportRoutes : public ::testing::Test {
protected:
  void SetUp() override {
    db_ = TestDatabase::Create("service_reports");
    kit_ = std::make_unique<CredentialsKit>(*db_, 4);
    ASSERT_TRUE(dbpg::PoolConnectById("main"));
    work_.Prepare(kPdf);
    // Kept so that a test that points the report path elsewhere can put it back.
    program_ = work_.Program();

    user_ = kit_->Employee("Петров Пётр", "petrov", "p");
    bearer_ = "Bearer " + kit_->AccessToken(user_, kit_->OpenFamily(user_));
    org_ = global::NewUUID();

    router_.Use(middleware::ClientInfo(nullptr));
    auto v2 = router_.Group("/api/v2");
    api::v2::RegisterRoutes(kit_->Program(), v2);
    httpserver::ServerOptions o;
    // Port 0 lets the system pick a free port, which the requests then ask from server_->Port().
    o.address = "127.0.0.1:0";
    o.threads = 1;
    server_ = std::make_unique<httpserver::Server>(router_, o);
    ASSERT_TRUE(server_->Listen().ok());
    server_->Start();
  }

  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed, possibly before the server was
    // made.
    if (server_) server_->Stop();
  }

  // The request is written by hand, so Content-Length has to be the body's size in bytes; a wrong
  // number would leave the server waiting or cut the body short.
  std::string Request(const std::string& serv, const std::string& body) {
    return "POST /api/v2/services/" + serv + "/create-report HTTP/1.1\r\nHost: main.example\r\nUser-Agent: test\r\n"
           "Authorization: " + bearer_ + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // Posts and reads the answer; afterwards the temporary directory holds nothing of the request.
  Reply Post(const std::string& body, const std::string& serv = "510") {
    Connection c(server_->Port());
    EXPECT_TRUE(c.Send(Request(serv, body)));
    auto r = c.Read(30s);
    Reply a;
    if (!r) {
      ADD_FAILURE() << "no answer";
      return a;
    }
    a.status = r->status;
    a.headers.assign(r->headers.begin(), r->headers.end());
    a.raw = r->body;
    // With an error code a body that is not JSON does not throw; the raw text stays in a.raw for
    // the failure messages.
    boost::system::error_code ec;
    a.body = boost::json::parse(r->body, ec);
    // Nothing waits between reading the answer and this check, so the server has to remove the
    // request's directory before it answers.
    EXPECT_TRUE(fs::is_empty(work_.Dir("temp"))) << "left in the temporary directory";
    return a;
  }
  Reply Print() { return Post(R"({"idOrg":")" + org_ + R"(","idParam":"77"})"); }

  std::map<pid_t, std::vector<std::string>> Runs() { return work_.Runs(); }
  std::vector<std::string> OnlyRun() { return work_.OnlyRun(); }
  bool NothingStored() { return work_.NothingStored(*db_); }
  std::string StoredPath(const std::string& fname) { return work_.StoredPath(fname); }

  ReportWork work_;
  std::string program_, user_, bearer_, org_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<CredentialsKit> kit_;
  httpserver::Router router_;
  // Declared last and so destroyed first, before the router, the kit and the database that its
  // handlers work with.
  std::unique_ptr<httpserver::Server> server_;
};

TEST_F(ServiceReportRoutes, AReportRunsTheProgramOnTheServicesFormAndListsItsPdf) {
  auto a = Print();
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.Code(), 0) << a.raw;
  EXPECT_EQ(DownloadOf(a), "0");
  EXPECT_EQ(ResultOf(a, "fileName"), "Акт.pdf");
  EXPECT_EQ(ResultOf(a, "size"), std::to_string(std::string(kPdf).size()));
  // Both lookups get the same arguments, with the absent row, column and menu as empty strings.
  // The comparison is on exact text, so the keys stand in jsonb's order: shorter names first, then
  // alphabetical, with a space after each colon.
  const std::string bound = R"({"idcol": "", "idmenu": "", "userid": ")" + user_ + R"(", "id_prmt": "77", "id_serv": "510", "id_grown": ")" +
                            org_ + R"(", "id_obj_rlt_cnt": ""})";
  EXPECT_EQ(db_->Calls(kName), std::vector<std::string>{bound});
  EXPECT_EQ(db_->Calls(kForm), std::vector<std::string>{bound});

  auto args = OnlyRun();
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(args[0], program_);
  EXPECT_EQ(args[1], "service-form");
  EXPECT_EQ(args[2], "") << "no idRow";
  const fs::path out(args[3]);
  EXPECT_EQ(out.filename(), "Акт.pdf");
  // The file lies two levels below temp, as temp/<directory of the request>/Акт.pdf, so equal
  // report names of parallel requests do not collide.
  EXPECT_EQ(out.parent_path().parent_path(), work_.Path() + "/temp");
  struct stat st {};
  EXPECT_NE(::stat(out.parent_path().c_str(), &st), 0) << "the request's own directory is gone";
  EXPECT_EQ(args[4], db_->Name());
  EXPECT_EQ(args[5], user_);
  EXPECT_EQ(args[6], org_);
  EXPECT_EQ(args[7], db_->Host());
  EXPECT_EQ(args[8], std::to_string(db_->Port()));

  auto row = db_->Query(
      "select orig_file_name, size_bytes::text, fname, type, creator::text, rep::text, access_by_link::text"
      " from linked_files where id = $1::uuid",
      {ResultOf(a, "id")});
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], "Акт.pdf");
  // The file on disk is found through fname, while orig_file_name only keeps the name shown to the
  // user.
  EXPECT_EQ(ReadText(StoredPath(*row[0][2])), kPdf);
  EXPECT_EQ(row[0][3], "application/pdf");
  EXPECT_EQ(row[0][4], user_);
  EXPECT_EQ(row[0][5], "true");
  EXPECT_EQ(row[0][6], "true");
}

TEST_F(ServiceReportRoutes, TheBodysRowColumnAndMenuReachTheDatabaseAndTheProgramAsText) {
  // The row holds spaces and a semicolon: it has to arrive as one argument, which it would not if
  // a shell split the command line. The organisation "o" shows that this route does not demand a
  // UUID.
  auto a = Post(R"({"idOrg":"o","idParam":"p","idRow":"row 5; rm -rf /","idCol":"6","idMenu":"m"})");
  ASSERT_EQ(a.Code(), 0) << a.raw;
  EXPECT_EQ(OnlyRun().at(2), "row 5; rm -rf /");
  EXPECT_EQ(OnlyRun().at(6), "o");
  EXPECT_EQ(db_->Calls(kForm),
            std::vector<std::string>{R"({"idcol": "6", "idmenu": "m", "userid": ")" + user_ +
                                     R"(", "id_prmt": "p", "id_serv": "510", "id_grown": "o", "id_obj_rlt_cnt": "row 5; rm -rf /"})"});
}

TEST_F(ServiceReportRoutes, TheNameAlwaysGetsPdf) {
  // The scripted value is JSON, hence the quotes inside the raw string. The extension is added
  // without looking at the name, so "x.pdf" becomes "x.pdf.pdf".
  db_->ScriptResult(kName, R"("x.pdf")");
  auto a = Print();
  ASSERT_EQ(a.Code(), 0) << a.raw;
  EXPECT_EQ(ResultOf(a, "fileName"), "x.pdf.pdf");
  EXPECT_EQ(fs::path(OnlyRun().at(3)).filename(), "x.pdf.pdf");
}

TEST_F(ServiceReportRoutes, TheRequestIsCheckedBeforeAnythingRuns) {
  // "5x" shows that the whole service id has to be a number, not just its start. A numeric idRow
  // is refused because the field is read as a string. The header is absent in these cases since
  // they end before a connection is taken.
  struct Case {
    std::string serv, body;
    int64_t code;
    std::string msg, header;
  } cases[] = {
      {"abc", "{}", 4005, "Неправильный идентификатор сервиса", "<none>"},
      {"5x", "{}", 4005, "Неправильный идентификатор сервиса", "<none>"},
      {"510", "x", 4006, "Предоставлен недопустимый json", "<none>"},
      {"510", R"({"idRow":5})", 4006, "Предоставлен недопустимый json", "<none>"},
  };
  for (const auto& c : cases) {
    auto a = Post(c.body, c.serv);
    EXPECT_EQ(a.Code(), c.code) << c.serv << " " << c.body;
    EXPECT_EQ(a.Msg(), c.msg) << c.serv << " " << c.body;
    EXPECT_EQ(DownloadOf(a), c.header) << c.serv << " " << c.body;
  }
  EXPECT_TRUE(Runs().empty());
  EXPECT_TRUE(db_->Calls(kName).empty());
}

// Each failing step answers its own text, with the header once the connection was taken; nothing
// runs or is stored after it.
TEST_F(ServiceReportRoutes, FailingStepsAnswerTheirOwnTexts) {
  // A reference to the settings of the whole process: what a case changes here stays changed for
  // later cases and tests until it is put back.
  auto& opts = settings::ProcessConfig()->Opts();
  const std::string base = opts.Databases.front().Base;
  // A missing form row (4000) is told apart from a failing form query (4002), while for the name
  // both give the same 4002 answer. The missing program is the one case without the header,
  // because its path is checked before the connection is taken.
  struct Case {
    std::string what;
    std::function<void()> arrange;
    int64_t code;
    std::string msg, header;
  } cases[] = {
      {"no form row", [&] { db_->ScriptNull(kForm); }, 4000, "Печатная форма не найдена", "0"},
      {"form fails", [&] { db_->ScriptRaise(kForm, "нет"); }, 4002, "Возникла ошибка при получении печатной формы",
       "0"},
      {"name fails", [&] { db_->ScriptRaise(kName, "нет"); }, 4002,
       "Возникла ошибка при определении наименования печатной формы", "0"},
      {"name without row", [&] { db_->ScriptNull(kName); }, 4002,
       "Возникла ошибка при определении наименования печатной формы", "0"},
      {"no base", [&] { opts.Databases.front().Base.clear(); }, 4000,
       "Возникла ошибка при определении имени базы данных", "0"},
      {"no program", [&] { opts.Paths.Report = work_.Path() + "/bin/Missing"; }, 4000,
       "Возникла ошибка при получении пути до исполняемого файла отчётника", "<none>"},
  };
  for (const auto& c : cases) {
    // Scripts add up otherwise: the failing form of one case would still be in force when the next
    // one wants to reach the failing name.
    db_->ClearScripts();
    c.arrange();
    auto a = Print();
    // Both settings are put back right after the request and before the checks, whichever case
    // ran, so that the next case starts from a working setup.
    opts.Databases.front().Base = base;
    opts.Paths.Report = program_;
    EXPECT_EQ(a.Code(), c.code) << c.what;
    EXPECT_EQ(a.Msg(), c.msg) << c.what;
    EXPECT_EQ(DownloadOf(a), c.header) << c.what;
    // The whole body is compared here, so an added error list with file paths in it would fail the
    // test.
    if (c.what == "no program") {
      EXPECT_EQ(Json(a.body), R"({"code":4000,"msg":")" + c.msg + R"("})") << "the paths are not told";
    }
  }
  EXPECT_TRUE(Runs().empty());
  EXPECT_TRUE(NothingStored());
}

TEST_F(ServiceReportRoutes, WhatTheProgramLeavesDecides) {
  ::setenv("REPORT_STUB_MODE", "none", 1);
  // In this mode the program runs but leaves no file; the message has to name the very path the
  // program was given as its fourth argument.
  auto none = Print();
  EXPECT_EQ(none.Code(), 4000);
  EXPECT_EQ(none.Msg(), "Возникла ошибка. Файл отчета не существует по пути " + OnlyRun().at(3));
  EXPECT_EQ(DownloadOf(none), "0");
  // OnlyRun expects a single run, so the first one is forgotten before the program starts again.
  work_.ForgetRuns();

  ::setenv("REPORT_STUB_MODE", "fail", 1);
  auto failed = Print();
  EXPECT_EQ(failed.Code(), 4000);
  EXPECT_EQ(failed.Msg(), "Возникла ошибка при запуске отчетника");
  // Here the program itself fails, and its exit status goes into the error list while the message
  // stays general.
  EXPECT_EQ(failed.Errors(), std::vector<std::string>{"exit status 1"});
  EXPECT_EQ(DownloadOf(failed), "0");
  EXPECT_TRUE(NothingStored());
}

TEST_F(ServiceReportRoutes, AClientThatLeavesStopsTheProgram) {
  ::setenv("REPORT_STUB_MODE", "sleep", 1);
  pid_t pid = -1;
  {
    Connection c(server_->Port());
    ASSERT_TRUE(c.Send(Request("510", "{}")));
    // Waits up to 5 seconds (500 times 10 ms) for the program to record its start; leaving earlier
    // would end the request before there is a program to stop.
    for (int i = 0; i < 500 && Runs().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(Runs().size(), 1u);
    // The process id is the key of the recorded run and is kept for the check after the request is
    // over.
    pid = Runs().begin()->first;
  }  // the client goes
  // The server notices the closed connection on its own thread, so the end of the request is
  // awaited for up to 10 seconds before anything is checked.
  for (int i = 0; i < 1000 && server_->ActiveRequests() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_->ActiveRequests(), 0u);
  // Signal 0 sends nothing and only asks whether the process exists. A process that has ended but
  // was not waited for still exists, so -1 also proves that the server collected it.
  EXPECT_EQ(::kill(pid, 0), -1) << "the program is gone and reaped";
  EXPECT_TRUE(NothingStored());
  EXPECT_TRUE(fs::is_empty(work_.Dir("temp")));
}

TEST_F(ServiceReportRoutes, ObjectStorageTakesTheFileOnce) {
  auto store = OpenStandInStore("service-reports");
  ASSERT_TRUE(store);
  db_->ScriptResult("file_store_settings", store->settings);
  // A new UUID in the content means the storage cannot already hold this file from an earlier run,
  // which would make the first request skip its upload.
  const std::string content = "%PDF-1.4 " + global::NewUUID();
  ::setenv("REPORT_STUB_CONTENT", content.c_str(), 1);
  auto first = Print();
  ASSERT_EQ(first.Code(), 0) << first.raw;
  // There is a single row at this point, so the query needs no condition.
  const std::string fname = db_->Scalar("select fname from linked_files");
  EXPECT_FALSE(fs::exists(StoredPath(fname))) << "uploaded: the local copy goes";

  const auto& storage = store->storage;
  auto info = storage->Stat(fname);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Sys["x-amz-meta-origname"], "Акт.pdf");

  // Only the name changes while the program writes the same content, so the second report maps to
  // the object already stored.
  db_->ScriptResult(kName, R"("Копия")");
  auto second = Print();
  ASSERT_EQ(second.Code(), 0) << second.raw;
  EXPECT_EQ(ResultOf(second, "fileName"), "Копия.pdf");
  // The object still carries the first report's name in its metadata; a second upload would have
  // written "Копия.pdf".
  EXPECT_EQ(storage->Stat(fname)->Sys["x-amz-meta-origname"], "Акт.pdf") << "nothing uploaded again";
  EXPECT_TRUE(fs::exists(StoredPath(fname))) << "not uploaded: the local copy stays";
  // Read as rows/files: two reports were listed, and both point to one stored name.
  EXPECT_EQ(db_->Scalar("select count(distinct id)::text || '/' || count(distinct fname)::text from linked_files"), "2/1");
  // The object lives in the storage and not in the test database, so the test removes it itself.
  ASSERT_TRUE(storage->Remove(fname));
}

}  // namespace
}  // namespace tarvik::testing
