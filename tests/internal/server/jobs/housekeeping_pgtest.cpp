// The housekeeping jobs on a real database: expired sessions, expired file records, stored
// functions named in the payload.
#include <gmock/gmock.h>

#include <boost/json/string.hpp>

#include <thread>

#include "internal/server/dbpg/conn.h"
#include "internal/server/jobs/functions.h"
#include "internal/server/jobs/housekeeping.h"
#include "pkg/global/json.h"
#include "tests/internal/server/jobs/jobs_kit.h"

namespace tarvik::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the housekeeping jobs against a real database and checks both the rows they leave and the
// lines they log. The fixtures seed rows aged relative to now(), call a job directly with the
// FakeProgram, then read a table back as one comma-joined text. Open has to come first because it
// creates db_ and program_; two suites call it in SetUp, while the CleanFS tests call it
// themselves, one of them with a smaller pool. The last test checks the function-name rule without
// a database.
class Housekeeping : public JobsTest {
protected:
  std::vector<std::string> Errors() const { return MessagesAt(*program_->lines, logging::Level::Error); }
  // The frame's lines and the body's, in order.
  std::vector<std::string> Lines() const { return program_->lines->Messages(); }
};

TEST_F(Housekeeping, TheRegistryHoldsTheThreeByTheirNames) {
  auto fns = jobs::DefaultJobFunctions();
  std::vector<std::string> names;
  for (const auto& [name, fn] : *fns) names.push_back(name);
  // A superset check, so further jobs may be registered; renaming or dropping one of these three
  // fails it.
  EXPECT_THAT(names, ::testing::IsSupersetOf({"CleanFS", "DeleteExpiredTokens", "ExecStoredProc"}));
  EXPECT_EQ(fns, jobs::DefaultJobFunctions());  // one registry for all
}

class ExpiredTokens : public Housekeeping {
protected:
  void SetUp() override {
    Open("jobs_tokens");
    // The inserts below select from code_access without a filter, so the expected lists, with each
    // label once, need exactly one row there after this call.
    db_->Exec("select test_make_employee('Анна', 'anna', 'h')");
    // The interval is taken back from now(): "31 days" means the token expired 31 days ago.
    auto token = [&](const std::string& label, const std::string& expired) {
      db_->Exec("insert into code_access_token (id_code_accs, family_id, refresh_id, info, expires_at)"
                " select id_code_accs, gen_random_uuid(), gen_random_uuid(), jsonb_build_object('l', $1::text),"
                " now() - $2::interval from code_access",
                {label, expired});
    };
    auto media = [&](const std::string& label, const std::string& expired, bool revoked, const std::string& created) {
      db_->Exec("insert into code_access_media (id_code_accs, family_id, session_token_hash, expires_at, revoked,"
                " created_at) select id_code_accs, gen_random_uuid(), $1, now() - $2::interval, $3::boolean,"
                " now() - $4::interval from code_access",
                {label, expired, revoked ? "true" : "false", created});
    };
    token("31d", "31 days");
    token("29d", "29 days");
    media("8d", "8 days", false, "9 days");
    media("6d", "6 days", false, "7 days");
    // These two differ in created_at alone. Both expired 6 days ago, inside the week that is kept,
    // so the removal of the 31-day-old one comes from its being revoked and old.
    media("6d revoked old", "6 days", true, "31 days");
    media("6d revoked new", "6 days", true, "7 days");
  }
  std::string Tokens() { return db_->Scalar("select string_agg(info->>'l', ',' order by id) from code_access_token"); }
  std::string Media() { return db_->Scalar("select string_agg(session_token_hash, ',' order by id) from code_access_media"); }
};

TEST_F(ExpiredTokens, RemovesOldSessionsAndKeepsAWeekOfMediaHistory) {
  jobs::DeleteExpiredTokens(*program_, "", "main");
  EXPECT_EQ(Tokens(), "29d");
  EXPECT_EQ(Media(), "6d,6d revoked new");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Start execute", "End execute"}));
  auto start = program_->lines->Entries().front();
  EXPECT_THAT(FieldValues(start), ElementsAre("scheduler", "main", "DeleteExpiredTokens"));

  // The recorder accumulates over runs; without the clear the second check would see four lines.
  program_->lines->Clear();
  jobs::DeleteExpiredTokens(*program_, "", "main");  // nothing left to delete
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Start execute", "End execute"}));
}

TEST_F(ExpiredTokens, AFailedFirstDeleteLeavesTheMediaSessions) {
  // Listing a table here makes its deletes fail. The media rows "8d" and "6d revoked old" are due
  // as well, so finding them still present shows that the job stopped at the first failure.
  db_->Exec("insert into test_fail_deletes values ('code_access_token')");
  jobs::DeleteExpiredTokens(*program_, "", "main");
  EXPECT_EQ(Tokens(), "31d,29d");
  EXPECT_EQ(Media(), "8d,6d,6d revoked old,6d revoked new");
  EXPECT_THAT(Errors(), ElementsAre(HasSubstr("delete from code_access_token refused by the test")));
}

TEST_F(ExpiredTokens, NothingDuringMaintenance) {
  common::MaintState running;
  running.running = true;
  program_->maint = running;
  // One payload serves all three jobs. It names a function that can be called, so the absence of a
  // call comes from the maintenance state and not from a refused name.
  for (auto* job : {jobs::DeleteExpiredTokens, jobs::CleanFS, jobs::ExecStoredProc})
    job(*program_, R"({"funcName":"pglobal.test_job_proc"})", "main");
  EXPECT_EQ(Tokens(), "31d,29d");
  EXPECT_TRUE(db_->Calls("pglobal.test_job_proc").empty());
  EXPECT_TRUE(Lines().empty());
}

class CleanFS : public Housekeeping {
protected:
  // max_lifetime is set in the past by the given interval: "12 hours" is not yet due, "25 hours"
  // is. An empty lifetime becomes NULL through nullif, and such a record is kept.
  std::string File(const std::string& name, const std::string& lifetime) {
    return db_->Scalar("insert into linked_files (orig_file_name, fname, max_lifetime)"
                       " values ($1, $1, now() - nullif($2, '')::interval) returning id::text",
                       {name, lifetime});
  }
  std::string Files() { return db_->Scalar("select string_agg(orig_file_name, ',' order by orig_file_name) from linked_files"); }
};

TEST_F(CleanFS, WithNoDueRecordSaysSo) {
  Open("jobs_cleanfs_none");
  File("fresh", "12 hours");
  jobs::CleanFS(*program_, "", "main");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Start execute", "нет файлов для обработки", "End execute"}));
  EXPECT_EQ(program_->lines->Entries()[1].level, logging::Level::Info);
  EXPECT_EQ(Files(), "fresh");
}

TEST_F(CleanFS, DeletesEachDueRecordAndGoesOnAfterARefusal) {
  Open("jobs_cleanfs");
  File("a", "2 days");
  auto refused = File("b", "3 days");
  File("c", "25 hours");
  File("fresh", "12 hours");
  File("forever", "");
  // The refused record sits among due ones. That "a" and "c" are gone shows the refusal neither
  // stopped nor rolled back the other deletes.
  db_->Exec("insert into test_fail_delete_ids values ($1)", {refused});
  jobs::CleanFS(*program_, "", "main");
  EXPECT_EQ(Files(), "b,forever,fresh");
  EXPECT_THAT(Errors(), ElementsAre(HasSubstr("delete from linked_files refused by the test")));
}

TEST_F(CleanFS, WithoutTwoFreeConnectionsDeletesNothing) {
  Open("jobs_cleanfs_busy", 1);
  File("a", "2 days");
  // The same pool the job will draw from; a short acquire timeout keeps its wait for a connection
  // brief.
  auto pool = dbpg::GetPool("main");
  ASSERT_TRUE(pool);
  (*pool)->SetAcquireTimeout(200ms);
  auto held = dbpg::NewConnection({}, "main");  // the pool's only connection, held by another task
  ASSERT_TRUE(held);
  // Joined at once, so the job has finished before the log is read, while held keeps the
  // connection out of the pool throughout.
  std::thread([&] { jobs::CleanFS(*program_, "", "main"); }).join();
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_THAT(Errors()[0], ::testing::StartsWith("Ошибка подключения к базе данных "));
  EXPECT_EQ(Files(), "a");
}

class StoredProc : public Housekeeping {
protected:
  void SetUp() override { Open("jobs_proc"); }
  void Run(const std::string& funcName) {
    // The name goes through the JSON writer, so one containing quotes still makes a valid payload
    // and reaches the name check unchanged.
    jobs::ExecStoredProc(*program_, R"({"funcName":)" + *global::ToJson(boost::json::string(funcName)) + "}", "main");
  }
  // Tells a name refused up front, which leaves no row, from a function that failed in the
  // database, which leaves one.
  size_t Journalled() { return std::stoul(db_->Scalar("select count(*) from sys_error")); }
};

TEST_F(StoredProc, CallsANamedFunctionWithoutArguments) {
  db_->Exec("create schema \"схема\"");
  // The body calls the stub under the label "кир", and the call is looked up by that label below.
  db_->Exec("create function \"схема\".\"проц\"() returns jsonb language sql as $$ select public.test_stub('кир', '{}') $$");
  // Three spellings of one function: bare, with empty parentheses, and in mixed case, which
  // PostgreSQL folds to lower case when unquoted.
  for (const char* name : {"pglobal.test_job_proc", "pglobal.test_job_proc()", "PGlobal.Test_Job_Proc"}) Run(name);
  EXPECT_EQ(db_->Calls("pglobal.test_job_proc").size(), 3u);
  Run("test_job_proc2");
  EXPECT_EQ(db_->Calls("public.test_job_proc2").size(), 1u);
  Run("схема.проц");
  EXPECT_EQ(db_->Calls("кир").size(), 1u);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(program_->lines->Entries()[0].message, R"(payload: {"funcName":"pglobal.test_job_proc"})");
  EXPECT_EQ(program_->lines->Entries()[0].level, logging::Level::Trace);
}

TEST_F(StoredProc, RefusesAnythingButTheNameAndRunsNoStatement) {
  for (const char* name : {"f(1)", "f(); drop table jobs", "a.b.c", "1f", "\"f\"", "f ()", "", "f()()", "f;", ".f",
                           "f.", "f-g", "pglobal.test_job_proc --"}) {
    program_->lines->Clear();
    Run(name);
    // The message quotes the name as JSON, hence the same encoding here; a single matcher also
    // rules out a second error.
    EXPECT_THAT(Errors(), ElementsAre("недопустимое имя функции " + *global::ToJson(boost::json::string(name))))
        << name;
  }
  EXPECT_TRUE(db_->Calls("pglobal.test_job_proc").empty());
  EXPECT_EQ(Journalled(), 0u);
  EXPECT_EQ(db_->Scalar("select count(*) from jobs"), "0");  // the table is still there
}

TEST_F(StoredProc, BadPayloadsAndFailingFunctionsAreLogged) {
  for (const char* payload : {"", "x"}) {
    program_->lines->Clear();
    jobs::ExecStoredProc(*program_, payload, "main");
    EXPECT_EQ(Errors().size(), 1u) << payload;
  }
  program_->lines->Clear();
  db_->ScriptRaise("pglobal.test_job_proc", "сбой функции");
  Run("pglobal.test_job_proc");
  EXPECT_THAT(Errors(), ElementsAre(HasSubstr("сбой функции")));
  // The count covers the whole test, so the two undecodable payloads added nothing to the journal.
  EXPECT_EQ(Journalled(), 1u);
}

// Digits and "$" may follow the first character but not start a name, Cyrillic letters count as
// letters, and a byte that is not valid UTF-8 is refused.
TEST(FunctionName, PlainIdentifiersAsPostgreSQLReadsThem) {
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {{"f", true},       {"_f$1", true},      {"s.f()", true},  {"Схема.Функция", true}, {"f$", true},
               {"$f", false},     {"f\xff", false},    {"s.", false},    {"f(", false},           {"s..f", false},
               {"f\t", false}};
  for (const auto& c : cases) EXPECT_EQ(jobs::IsPlainFunctionName(c.name), c.plain) << c.name;
  // The explicit length keeps the NUL in the view; built from the literal alone it would end at
  // "f", which is a plain name.
  EXPECT_FALSE(jobs::IsPlainFunctionName(std::string_view("f\0", 2)));
}

}  // namespace
}  // namespace tarvik::testing
