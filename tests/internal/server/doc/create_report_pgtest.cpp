// POST /documents/:idDoc/create-report through a real server on the fixture database, with the
// stand-in report program: the program's arguments, the header, the stored file and its row, the
// failures of every step, concurrent prints, a client that leaves, and object storage.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "gopkg/filestore/remote/miniostorage/miniostorage.h"
#include "internal/server/common/file_store_options.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/registry.h"
#include "internal/server/doc/create_report.h"
#include "internal/server/response/response.h"
#include "pkg/global/uuid.h"
#include "pkg/httpserver/server.h"
#include "tests/gopkg/filestore/remote/miniostorage/s3_stand_in.h"
#include "tests/internal/server/api/v2/credentials_kit.h"
#include "tests/internal/server/doc/report_kit.h"
#include "tests/pkg/httpserver/test_client.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using httpserver::testing::Connection;

// Titles of database texts serve as keys for scripting a result and for looking up the recorded
// calls.
constexpr const char* kFormOfParam = "получить печатную форму";
// The value of this text is itself a select, which is run in turn to get the file name. That gives
// two separate places to fail, both covered in FailingStepsAnswerTheirOwnTexts.
constexpr const char* kFormName = "наименование печатной формы";
// Holds Cyrillic letters on purpose or not, sizes must be counted in bytes: nine ASCII characters
// and four letters of two bytes each in UTF-8 make 17, not 13.
constexpr const char* kPdf = "%PDF-1.4 счёт";

class CreateReportRoutes : public ::testing::Test {
protected:
  void SetUp() override {
    db_ = TestDatabase::Create("reports");
    kit_ = std::make_unique<CredentialsKit>(*db_, 4);
    auto& opts = settings::ProcessConfig()->Opts();
    // Taken as a copy before push_back, which may move the elements and would leave a reference to
    // the first one dangling.
    settings::Database second = opts.Databases.front();
    second.Id = "second";
    opts.Databases.push_back(second);
    // Both pools must be connected before requests arrive; the second one lets a test ask for a
    // connection that does not come from the main pool.
    for (const char* id : {"main", "second"}) ASSERT_TRUE(dbpg::PoolConnectById(id));

    work_.Prepare(kPdf);
    program_ = work_.Program();

    user_ = kit_->Employee("Иванов Иван", "ivanov", "p");
    bearer_ = "Bearer " + kit_->AccessToken(user_, kit_->OpenFamily(user_));
    // Parent of both objects below, and later expected as the program's organisation argument,
    // args[6].
    org_ = global::NewUUID();
    doc_ = db_->Scalar("insert into object (id_cls, name, id_grown) values (1, 'Счёт №1', $1) returning id_obj::text",
                       {org_});
    // Differs from doc_ in its class, 7 against 1, and in having an owner, doc_. Requests for this
    // object take the report branch, with texts of its own for format, name, action and form.
    report_ = db_->Scalar(
        "insert into object (id_cls, name, id_grown, id_obj_own, id_cls_own) values (7, 'Отчёт', $1, $2, 1)"
        " returning id_obj::text",
        {org_, doc_});

    router_.Use(middleware::ClientInfo(nullptr));
    // Touches no database, so a slow answer here can only mean that the server's thread is busy.
    router_.GET("/health", [](httpserver::Context& c) { c.WriteStatus(204); });
    // Needs a connection from the pool named in the path, so it is held up for as long as that
    // pool has none to give.
    router_.GET("/db/:id/ping", [](httpserver::Context& c) {
      auto conn = dbpg::NewConnection(c.StopToken(), c.Param("id"));
      if (!conn) return response::ErrorConnect(c);
      conn->Add("select 'pong' as v");
      if (!conn->Query()) return response::ErrorQuery(c);
      response::Default(c, boost::json::value(conn->Vls(1, "v")));
    });
    auto v2 = router_.Group("/api/v2");
    api::v2::RegisterRoutes(kit_->Program(), v2);
    httpserver::ServerOptions o;
    // Port 0 lets the system pick a free port; the tests ask Port() for it, which is why Listen
    // comes first.
    o.address = "127.0.0.1:0";
    o.threads = 1;  // a handler that held its thread would hold up every other request
    server_ = std::make_unique<httpserver::Server>(router_, o);
    ASSERT_TRUE(server_->Listen().ok());
    server_->Start();
  }

  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, when the server may not have been made
    // yet.
    if (server_) server_->Stop();
  }

  // Written out by hand as HTTP/1.1. The length is taken from the body's bytes, so a body with
  // Cyrillic text would still be framed correctly.
  std::string Request(const std::string& doc, const std::string& body) {
    return "POST /api/v2/documents/" + doc + "/create-report HTTP/1.1\r\nHost: main.example\r\nUser-Agent: test\r\n"
           "Authorization: " + bearer_ + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // Posts and reads the answer; afterwards the temporary directory holds nothing of the request
  // (when it ran alone).
  Reply Post(const std::string& doc, const std::string& body, bool alone = true) {
    Connection c(server_->Port());
    EXPECT_TRUE(c.Send(Request(doc, body)));
    // The limit turns a handler that hangs into a failed test instead of a test run that never
    // ends.
    auto r = c.Read(30s);
    Reply a;
    if (!r) {
      ADD_FAILURE() << "no answer";
      // An empty Reply lets the caller go on to its own checks; the failure is already recorded.
      return a;
    }
    a.status = r->status;
    a.headers.assign(r->headers.begin(), r->headers.end());
    a.raw = r->body;
    boost::system::error_code ec;
    // Parsing with an error code does not throw, so an answer that is not JSON still reaches the
    // test through raw.
    a.body = boost::json::parse(r->body, ec);
    // Another print in progress has its own directory in temp, so this check holds only when no
    // other request is running.
    if (alone) {
      EXPECT_TRUE(fs::is_empty(work_.Dir("temp"))) << "left in the temporary directory";
    }
    return a;
  }
  // The default body names neither a format nor a menu entry, so the format comes from the
  // database and the form is found by idParam.
  Reply Print(const std::string& body = R"({"idParam":"42"})") { return Post(doc_, body); }

  std::map<pid_t, std::vector<std::string>> Runs() { return work_.Runs(); }
  std::vector<std::string> OnlyRun() { return work_.OnlyRun(); }
  void ForgetRuns() { work_.ForgetRuns(); }

  int Rows() { return std::stoi(db_->Scalar("select count(*) from linked_files")); }
  bool NothingStored() { return work_.NothingStored(*db_); }
  std::string StoredPath(const std::string& fname) { return work_.StoredPath(fname); }
  std::vector<std::string> CallsOf(const std::string& fn) { return db_->Calls(fn); }

  ReportWork work_;
  std::string program_, user_, bearer_, org_, doc_, report_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<CredentialsKit> kit_;
  httpserver::Router router_;
  // Declared last and so destroyed first, before the router, the kit and the database that its
  // handlers use.
  std::unique_ptr<httpserver::Server> server_;
};

TEST_F(CreateReportRoutes, APrintedFormRunsTheProgramAndListsItsFile) {
  // Quotes, a double space and something that looks like options: the form must arrive as one
  // argument, unchanged, with no splitting and no shell in between.
  const std::string form = R"(report "Счёт" 'на оплату'  --copies 2)";
  db_->ScriptResult(kFormOfParam, Json(boost::json::value(form)));
  auto a = Print();
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.Code(), 0);
  EXPECT_EQ(DownloadOf(a), "0");
  EXPECT_EQ(ResultOf(a, "fileName"), "Счёт №1.pdf");
  EXPECT_EQ(ResultOf(a, "size"), std::to_string(std::string(kPdf).size()));
  // The request carries idParam as the string "42", and the text is given the number 42.
  EXPECT_EQ(db_->Calls(kFormOfParam), std::vector<std::string>{R"({"id_prmt": 42})"});

  auto args = OnlyRun();
  // The program's own path plus eight arguments. The order is fixed: form, document, output file,
  // database name, user, organisation, host, port.
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(args[0], program_);
  EXPECT_EQ(args[1], form);
  EXPECT_EQ(args[2], doc_);
  const fs::path out(args[3]);
  EXPECT_EQ(out.filename(), "Счёт №1.pdf");
  // Two levels up is temp, so the file lies in a directory of its own for this request and can
  // keep its readable name.
  EXPECT_EQ(out.parent_path().parent_path(), work_.Path()  + "/temp");
  EXPECT_EQ(args[4], db_->Name());
  EXPECT_EQ(args[5], user_);
  EXPECT_EQ(args[6], org_);
  EXPECT_EQ(args[7], db_->Host());
  EXPECT_EQ(args[8], std::to_string(db_->Port()));

  // The last column checks the lifetime with a tolerance of two minutes around 86400 seconds:
  // 86390 passes, 86200 does not.
  auto row = db_->Query(
      "select orig_file_name, size_bytes::text, fname, type, creator::text, rep::text, access_by_link::text,"
      " (abs(extract(epoch from max_lifetime - created_at) - 86400) < 120)::text from linked_files where id = $1::uuid",
      {ResultOf(a, "id")});
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], "Счёт №1.pdf");
  EXPECT_EQ(row[0][1], std::to_string(std::string(kPdf).size()));
  // The file is found by fname, the name it has in the store, and not by the name shown to the
  // user.
  EXPECT_EQ(ReadText(StoredPath(*row[0][2])), kPdf);
  EXPECT_EQ(row[0][3], "application/pdf");
  EXPECT_EQ(row[0][4], user_);
  EXPECT_EQ(row[0][5], "true");
  EXPECT_EQ(row[0][6], "true");
  EXPECT_EQ(row[0][7], "true") << "expires a day after it was made";
}

// The comparison is case-sensitive: "xlsx" gives header 1, while "XLSX" gives 0 yet is still kept
// as the extension. An empty format counts as none, so the database is asked and pdf results.
TEST_F(CreateReportRoutes, TheFormatDecidesTheHeader) {
  struct Case {
    std::string format, header, fileName;
  } cases[] = {{"xlsx", "1", "Счёт №1.xlsx"}, {"XLSX", "0", "Счёт №1.XLSX"}, {"", "0", "Счёт №1.pdf"}};
  for (const auto& c : cases) {
    // Calls are counted per case, so those of the case before must go.
    db_->ClearCalls();
    auto a = Print(R"({"idParam":"42","format":")" + c.format + "\"}");
    EXPECT_EQ(a.Code(), 0) << c.format;
    EXPECT_EQ(DownloadOf(a), c.header) << c.format;
    EXPECT_EQ(ResultOf(a, "fileName"), c.fileName);
    EXPECT_EQ(db_->Calls("формат печатной формы").size(), c.format.empty() ? 1u : 0u) << c.format;
  }
}

TEST_F(CreateReportRoutes, AReportDocumentIsTheReportOfItsClass) {
  db_->ScriptResult("формат отчета", R"("docx")");
  db_->ScriptResult("наименование отчета", R"("Сводка")");
  db_->ScriptResult("Действие для отчета", R"("preview")");
  db_->ScriptResult("получить печатную форму для отчета", R"("report of class")");
  // Format and menu entry are sent to show that a report ignores them: the name ends in docx, not
  // xlsx, and the text that looks a form up by uuid is not called.
  auto a = Post(report_, R"({"idParam":"0","format":"xlsx","idMenu":")" + global::NewUUID() + "\"}");
  ASSERT_EQ(a.Code(), 0) << a.raw;
  // For a report the header carries the action from the database instead of the 0 or 1 of a
  // printed form.
  EXPECT_EQ(DownloadOf(a), "preview");
  EXPECT_EQ(ResultOf(a, "fileName"), "Сводка.docx");
  auto args = OnlyRun();
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(args[1], "report of class");
  EXPECT_EQ(args[2], report_);
  EXPECT_EQ(db_->Calls("наименование отчета"), std::vector<std::string>{R"({"id_cls": 7})"});
  EXPECT_EQ(db_->Calls("Действие для отчета"), std::vector<std::string>{R"({"id_obj": ")" + report_ + "\"}"});
  EXPECT_TRUE(db_->Calls(kFormOfParam).empty());
  EXPECT_TRUE(db_->Calls("получить печатную форму по uuid").empty());
}

TEST_F(CreateReportRoutes, AReportActionThatBreaksTheHeaderLineIsLeftOut) {
  db_->ScriptResult("формат отчета", R"("docx")");
  db_->ScriptResult("наименование отчета", R"("Сводка")");
  db_->ScriptResult("получить печатную форму для отчета", R"("report of class")");
  // The raw literals hold JSON escapes, which turn into real line breaks only when the value is
  // parsed. One case has CR and LF, the other LF alone.
  for (const char* action : {R"("a\r\nX-Injected: 1")", R"("open\nX-Injected: 1")"}) {
    db_->ScriptResult("Действие для отчета", action);
    auto a = Post(report_, R"({"idParam":"0"})");
    ASSERT_EQ(a.Code(), 0) << a.raw;
    EXPECT_EQ(ResultOf(a, "fileName"), "Сводка.docx") << action;
    // The whole header is dropped, not cut at the break, and the print itself still succeeds.
    EXPECT_EQ(DownloadOf(a), "<none>") << action;
    for (const auto& [name, value] : a.headers) EXPECT_NE(name, "x-injected") << action;
  }
}

TEST_F(CreateReportRoutes, TheRequestIsCheckedBeforeAnythingRuns) {
  // In doc, empty stands for doc_ and "report" for report_; other values go into the path as they
  // are. The codes separate two kinds of refusal: a body that does not parse or has a wrong type
  // gives 4006, a bad document id or idParam 4005.
  struct Case {
    std::string doc, body;
    int status;
    int64_t code;
    std::string msg;
  } cases[] = {
      {"abc", R"({"idParam":"1"})", 422, 4005, "Неправильный идентификатор документа"},
      {"", "x", 422, 4006, "Предоставлен недопустимый json"},
      {"", R"({"idParam":7})", 422, 4006, "Предоставлен недопустимый json"},
      {"", R"({"idParam":""})", 422, 4005, "Предоставлен неправильный параметр id_prmt"},
      {"", R"({"idParam":"abc"})", 422, 4005, "Предоставлен неправильный параметр id_prmt"},
      {"report", "{}", 422, 4005, "Предоставлен неправильный параметр id_prmt"},
      {"report", R"({"idParam":"12x"})", 422, 4005, "Предоставлен неправильный параметр id_prmt"},
  };
  for (const auto& c : cases) {
    const std::string doc = c.doc.empty() ? doc_ : c.doc == "report" ? report_ : c.doc;
    auto a = Post(doc, c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.Code(), c.code) << c.body;
    EXPECT_EQ(a.Msg(), c.msg) << c.body;
  }
  EXPECT_TRUE(Runs().empty());
  // The format is looked up early in a print, so no call to its text shows that the checks come
  // before that step.
  EXPECT_TRUE(db_->Calls("формат печатной формы").empty());
}

TEST_F(CreateReportRoutes, AMenuEntryCountsOnlyAsAUuid) {
  // With a menu value that is not a uuid, idRow and idCol have no effect either: the form comes
  // from idParam and the document stays doc_.
  auto notUuid = Print(R"({"idParam":"42","idMenu":"x","idRow":"5","idCol":"6"})");
  ASSERT_EQ(notUuid.Code(), 0);
  EXPECT_EQ(OnlyRun().at(1), "printed-form");
  EXPECT_EQ(OnlyRun().at(2), doc_);
  EXPECT_TRUE(db_->Calls("получить печатную форму по uuid").empty());
  // OnlyRun expects a single run, so the first one must be forgotten before the second print.
  ForgetRuns();

  const std::string menu = global::NewUUID();
  db_->ScriptResult("получить id_obj для печатной формы", R"("row-document")");
  auto byMenu = Print(R"({"idParam":"42","idMenu":")" + menu + R"(","idRow":"5","idCol":"6"})");
  ASSERT_EQ(byMenu.Code(), 0);
  EXPECT_EQ(OnlyRun().at(1), "menu-form");
  EXPECT_EQ(OnlyRun().at(2), "row-document");
  EXPECT_EQ(db_->Calls("получить печатную форму по uuid"), std::vector<std::string>{R"({"id_report": ")" + menu + "\"}"});
  // idCol becomes id_col and idRow becomes id_obj_rlt_cnt; the text's answer replaces the document
  // in the program's arguments.
  EXPECT_EQ(db_->Calls("получить id_obj для печатной формы"),
            std::vector<std::string>{R"({"id_col": "6", "id_obj": ")" + doc_ + R"(", "id_obj_rlt_cnt": "5"})"});
  EXPECT_EQ(db_->Calls(kFormOfParam).size(), 1u);  // the first print only
}

// Each failing step answers as it should, the header once known included, and nothing is run or
// stored after it.
TEST_F(CreateReportRoutes, FailingStepsAnswerTheirOwnTexts) {
  struct Case {
    std::string what;
    std::function<void()> arrange;
    int64_t code;
    std::string msg, header;
    std::string doc = "";
  } cases[] = {
      {"form without row", [&] { db_->ScriptNull(kFormOfParam); }, 4000, "Печатная форма не найдена", "0"},
      {"form by menu without row", [&] { db_->ScriptNull("получить печатную форму по uuid"); }, 4000,
       "Печатная форма не найдена", "0", "menu"},
      {"form query fails", [&] { db_->ScriptRaise(kFormOfParam, "нет формы"); }, 4002,
       "Возникла ошибка при получении печатной формы", "0"},
      {"format fails", [&] { db_->ScriptRaise("формат печатной формы", "нет"); }, 4002,
       "Возникла ошибка при определении формата печатной формы", "<none>"},
      {"format without row", [&] { db_->ScriptNull("формат печатной формы"); }, 4002,
       "Возникла ошибка при определении формата печатной формы", "<none>"},
      {"name text fails", [&] { db_->ScriptRaise(kFormName, "нет"); }, 4002,
       "Возникла ошибка при определении наименования печатной формы", "0"},
      {"name text does not run", [&] { db_->ScriptResult(kFormName, R"("select broken from")"); }, 4002,
       "Возникла ошибка при выполнении запроса", "0"},
      {"argument fails", [&] { db_->ScriptRaise("получить id_obj для печатной формы", "нет"); }, 4002,
       "Возникла ошибка при определение аргумента", "0", "menu"},
      {"report format fails", [&] { db_->ScriptRaise("формат отчета", "нет"); }, 4002,
       "Возникла ошибка при получении формата отчёта", "<none>", "report"},
      {"report name fails", [&] { db_->ScriptRaise("наименование отчета", "нет"); }, 4002,
       "Возникла ошибка при определении наименования отчёта", "<none>", "report"},
      {"report action fails", [&] { db_->ScriptRaise("Действие для отчета", "нет"); }, 4002,
       "Возникла ошибка при выполнении запроса", "<none>", "report"},
      {"report form fails", [&] { db_->ScriptRaise("получить печатную форму для отчета", "нет"); }, 4002,
       "Возникла ошибка при получении печатной формы для отчёта", "open", "report"},
      {"report form without row", [&] { db_->ScriptNull("получить печатную форму для отчета"); }, 4000,
       "Печатная форма не найдена", "open", "report"},
      {"unknown document", [] {}, 4000, "Возникла ошибка при получение данных", "<none>", "unknown"},
  };
  for (const auto& c : cases) {
    // Scripts outlast a request; without this an earlier case's failure would answer in place of
    // the one being arranged.
    db_->ClearScripts();
    c.arrange();
    std::string doc = c.doc == "report" ? report_ : c.doc == "unknown" ? global::NewUUID() : doc_;
    std::string body = c.doc == "menu" ? R"({"idParam":"42","idMenu":")" + global::NewUUID() + "\"}" : R"({"idParam":"42"})";
    auto a = Post(doc, body);
    EXPECT_EQ(a.Code(), c.code) << c.what;
    EXPECT_EQ(a.Msg(), c.msg) << c.what;
    EXPECT_EQ(DownloadOf(a), c.header) << c.what;
    if (c.doc == "unknown") {
      EXPECT_EQ(Json(a.body), R"({"code":4000,"msg":"Возникла ошибка при получение данных"})") << "no errors list";
    }
  }
  // Checked once for all the cases, since no case may start the program or leave a file or row.
  EXPECT_TRUE(Runs().empty());
  EXPECT_TRUE(NothingStored());
}

TEST_F(CreateReportRoutes, TheProgramAndTheDatabaseEntryMustBeThere) {
  const std::string noProgram = "Возникла ошибка при получении пути до исполняемого файла отчётника";
  auto& opts = settings::ProcessConfig()->Opts();
  // A missing file and, further down, a file without execute permission must give the same
  // message.
  opts.Paths.Report = work_.Path() + "/bin/Missing";
  EXPECT_EQ(Print().Msg(), noProgram);
  ::chmod(program_.c_str(), 0644);
  opts.Paths.Report = program_;
  EXPECT_EQ(Print().Msg(), noProgram);
  ::chmod(program_.c_str(), 0755);

  // Only the configured name is emptied, while the pool stays connected, so the request gets as
  // far as needing the name as a program argument. It is put back before the checks.
  opts.Databases.front().Base.clear();
  auto noBase = Print();
  opts.Databases.front().Base = db_->Name();
  EXPECT_EQ(noBase.Code(), 4000);
  EXPECT_EQ(noBase.Msg(), "Возникла ошибка при определении имени базы данных");
  EXPECT_TRUE(Runs().empty());
}

TEST_F(CreateReportRoutes, WhatTheProgramLeavesDecides) {
  ::setenv("REPORT_STUB_MODE", "none", 1);
  auto none = Print();
  EXPECT_EQ(none.Code(), 4000);
  // The message quotes the output path, which is new for each request, so it has to be read from
  // the arguments of the run.
  const std::string output = OnlyRun().at(3);
  EXPECT_EQ(none.Msg(), "Возникла ошибка. Файл отчета не существует по пути " + output);
  EXPECT_TRUE(NothingStored());

  ::setenv("REPORT_STUB_MODE", "fail", 1);
  auto failed = Print();
  EXPECT_EQ(failed.Code(), 4000);
  EXPECT_EQ(failed.Msg(), "Возникла ошибка при запуске отчетника");
  // The exit status goes into the errors list, while the message stays general.
  EXPECT_EQ(failed.Errors(), std::vector<std::string>{"exit status 1"});
  EXPECT_TRUE(NothingStored());
}

// The name stays as the database built it; the output path is one element in the request's
// own directory.
TEST_F(CreateReportRoutes, ANameWithSlashesAndDotsStaysInsideTheRequestsDirectory) {
  db_->ScriptResult(kFormName, R"("select 'a/../b'")");
  auto a = Print();
  ASSERT_EQ(a.Code(), 0);
  EXPECT_EQ(ResultOf(a, "fileName"), "a/../b.pdf");
  const fs::path out(OnlyRun().at(3));
  // Slashes become underscores and dots stay, so a/../b.pdf turns into a_.._b.pdf, a single path
  // element. The answer and the row keep the name with its slashes.
  EXPECT_EQ(out.filename(), "a_.._b.pdf");
  EXPECT_EQ(out.parent_path().parent_path(), work_.Path() + "/temp");
  EXPECT_EQ(db_->Scalar("select orig_file_name from linked_files"), "a/../b.pdf");
}

TEST_F(CreateReportRoutes, TwoPrintsOfOneFormAtOnceKeepApart) {
  ::setenv("REPORT_STUB_MODE", "sleep", 1);
  ::setenv("REPORT_STUB_SLEEP", "0.5", 1);
  ::setenv("REPORT_STUB_PID", "1", 1);
  Reply a, b;
  const std::string body = R"({"idParam":"42"})";
  // alone is false because the other print's directory may still be there when this answer
  // arrives; temp is checked after both threads have joined.
  std::thread first([&] { a = Post(doc_, body, false); });
  std::thread second([&] { b = Post(doc_, body, false); });
  first.join();
  second.join();
  EXPECT_TRUE(fs::is_empty(work_.Dir("temp")));
  ASSERT_EQ(a.Code(), 0);
  ASSERT_EQ(b.Code(), 0);
  EXPECT_NE(ResultOf(a, "id"), ResultOf(b, "id"));
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  // Runs are keyed by process id, so with two entries begin and rbegin are the two different runs.
  EXPECT_NE(runs.begin()->second.at(3), runs.rbegin()->second.at(3));
  auto rows = db_->Query("select fname, size_bytes::text from linked_files order by fname");
  ASSERT_EQ(rows.size(), 2u);
  // Stored names differ here only because the contents do: equal content shares one name, as
  // ObjectStorageTakesTheFileOnce shows.
  EXPECT_NE(rows[0][0], rows[1][0]);
  std::set<std::string> contents;
  for (const auto& r : rows) {
    const std::string stored = ReadText(StoredPath(*r[0]));
    EXPECT_EQ(std::to_string(stored.size()), r[1]);
    contents.insert(stored);
  }
  std::set<std::string> expected;
  // Each file must hold the id of the process that wrote it: process 1234 leaves kPdf, a space and
  // 1234, which is 22 bytes. Mixed-up outputs would break the match between the two sets.
  for (const auto& [pid, args] : runs) expected.insert(std::string(kPdf) + " " + std::to_string(pid));
  EXPECT_EQ(contents, expected);
}

// The program runs with no thread and no connection held: the server answers others meanwhile,
// and a client that leaves stops the program, which is reaped; nothing is stored.
TEST_F(CreateReportRoutes, AClientThatLeavesStopsTheProgram) {
  auto& main = settings::ProcessConfig()->Opts().Databases.front();
  main.MaxConns = 1;  // held across the run, the one connection would hold up /db/main/ping
  // The pool has to be connected again for the new limit to apply.
  ASSERT_TRUE(dbpg::PoolConnect(main));
  ::setenv("REPORT_STUB_MODE", "sleep", 1);
  pid_t pid = -1;
  {
    Connection c(server_->Port());
    ASSERT_TRUE(c.Send(Request(doc_, R"({"idParam":"42"})")));
    // Waits at most 5 seconds, 500 steps of 10 ms, for the program to start; leaving earlier would
    // not test stopping it.
    for (int i = 0; i < 500 && Runs().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(Runs().size(), 1u);
    pid = Runs().begin()->first;
    auto timed = [&](const std::string& path) {
      Connection other(server_->Port());
      const auto t0 = std::chrono::steady_clock::now();
      other.Send(httpserver::testing::Get(path));
      auto r = other.Read(5s);
      EXPECT_TRUE(r) << path;
      // The health route answers 204 without a body, so there is nothing to compare.
      if (r && path != "/health") {
        EXPECT_EQ(r->body, R"({"code":0,"result":"pong"})");
      }
      return std::chrono::steady_clock::now() - t0;
    };
    // The three requests separate the possible causes of a delay: the server's one thread, another
    // pool, and the main pool with its only connection.
    EXPECT_LT(timed("/health"), 1s);
    EXPECT_LT(timed("/db/second/ping"), 1s);
    EXPECT_LT(timed("/db/main/ping"), 1s);
  }  // the client goes
  // Cleaning up goes on after the client has left, so the checks below wait, for up to 10 seconds,
  // until no request is active.
  for (int i = 0; i < 1000 && server_->ActiveRequests() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_->ActiveRequests(), 0u);
  // Signal 0 only asks whether the process exists. One that had ended but was not reaped would
  // still be found, so -1 covers both.
  EXPECT_EQ(::kill(pid, 0), -1) << "the program is gone and reaped";
  EXPECT_TRUE(NothingStored());
  EXPECT_TRUE(fs::is_empty(work_.Dir("temp")));
}

TEST_F(CreateReportRoutes, ObjectStorageTakesTheFileOnce) {
  auto store = OpenStandInStore("reports");
  ASSERT_TRUE(store);
  db_->ScriptResult("file_store_settings", store->settings);
  // The uuid makes the content new to the store, so the first print really has to upload it.
  const std::string content = "%PDF-1.4 " + global::NewUUID();
  ::setenv("REPORT_STUB_CONTENT", content.c_str(), 1);
  auto first = Print();
  ASSERT_EQ(first.Code(), 0) << first.raw;
  const std::string fname = db_->Scalar("select fname from linked_files");
  EXPECT_FALSE(fs::exists(StoredPath(fname))) << "uploaded: the local copy goes";

  const auto& storage = store->storage;
  auto info = storage->Stat(fname);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Size, static_cast<int64_t>(content.size()));
  EXPECT_EQ(info->Sys["content-type"], "application/pdf");
  EXPECT_EQ(info->Sys["x-amz-meta-origname"], "Счёт №1.pdf");

  // Same content under another name: the second print gets its own row but shares the stored
  // object.
  db_->ScriptResult(kFormName, R"("select 'Копия'")");
  auto second = Print();
  ASSERT_EQ(second.Code(), 0) << second.raw;
  EXPECT_NE(ResultOf(second, "id"), ResultOf(first, "id"));
  EXPECT_EQ(ResultOf(second, "fileName"), "Копия.pdf");
  EXPECT_EQ(storage->Stat(fname)->Sys["x-amz-meta-origname"], "Счёт №1.pdf") << "nothing uploaded again";
  EXPECT_TRUE(fs::exists(StoredPath(fname))) << "not uploaded: the local copy stays";
  // Two rows, one stored name.
  EXPECT_EQ(db_->Scalar("select count(distinct id)::text || '/' || count(distinct fname)::text from linked_files"), "2/1");
  ASSERT_TRUE(storage->Remove(fname));
}

TEST_F(CreateReportRoutes, StorageFailuresAnswerAsTheStoreSays) {
  db_->ScriptRaise("file_store_settings", "нет настроек");
  auto read = Print();
  EXPECT_EQ(read.Code(), 4002);
  EXPECT_EQ(read.Errors(), std::vector<std::string>{"нет настроек"});
  // Valid JSON of the wrong type gives 4006, unlike the failed query before it, which gives 4002.
  db_->ScriptResult("file_store_settings", R"("not an object")");
  EXPECT_EQ(Print().Code(), 4006);
  // The storage type has to be registered before settings that name it can lead to an upload.
  miniostorage::RegisterStorage();
  db_->ScriptResult("file_store_settings",
                    R"({"type":"s3","s3":{"endpoint":"127.0.0.1:1","access_key":"AK","secret":"TOPSECRET","bucket":"b"}})");
  auto upload = Print();
  EXPECT_EQ(upload.Code(), 4000);
  EXPECT_EQ(upload.Msg(), "Возникла ошибка при сохранении файла");
  // The settings hold the secret, and no part of the answer may repeat it, even when the upload
  // fails.
  EXPECT_EQ(upload.raw.find("TOPSECRET"), std::string::npos);
  EXPECT_EQ(Rows(), 0) << "a stored file without a row stays, as nothing is undone";
}

}  // namespace
}  // namespace tarvik::testing
