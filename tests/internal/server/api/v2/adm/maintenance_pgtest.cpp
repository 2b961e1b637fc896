// Maintenance mode through the API v2 table: the rows written, the notices sent to the web
// clients of the request's database, and what non-administrators meet while it runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/server/api/v2/adm/adm.h"
#include "internal/server/api/v2/adm/maintenance.h"
#include "internal/server/dbpg/exec_once.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/program.h"
#include "tests/internal/server/api/v2/credentials_kit.h"

namespace tarvik::testing {
namespace {

// Notice for a period already running: it carries the message, and should_start holds the year-one
// time, not the start that was sent.
constexpr std::string_view kRunningNotice =
    R"({"cmd":"maintenance","data":{"msg":"Работы","running":true,"should_start":"0001-01-01T00:00:00Z"}})";
constexpr std::string_view kEndedNotice =
    R"({"cmd":"maintenance","data":{"msg":"","running":false,"should_start":"0001-01-01T00:00:00Z"}})";
// Sent when the start lies ahead and the users are not to be told: the notice still goes out, but
// with an empty command and no message.
constexpr std::string_view kEmptyNotice =
    R"({"cmd":"","data":{"msg":"","running":false,"should_start":"0001-01-01T00:00:00Z"}})";
// Maintainer of a row that a test writes straight into the table, to have a period that does not
// belong to the administrator who drops it.
constexpr std::string_view kUpdaterId = "3aa7fbd3-ade3-4398-8d07-b16cc7133676";

// Fixture with one administrator and an open session. The tests look at two effects of a request,
// the rows in sys_maintenance_mode and the notices collected by the kit's program.
class Maintenance : public CredentialsTest {
protected:
  void SetUp() override {
    Open("adm_maintenance");
    admin_ = kit_->Employee("Петров Пётр Петрович", "petrov", "p", true);
    adminFamily_ = kit_->OpenFamily(admin_);
  }
  // Takes the body as raw text and not as an object, so that broken JSON can be sent too.
  Reply Set(const std::string& body) {
    return kit_->Call("POST", "/adm/set-maintenance-mode", body, {kit_->Bearer(admin_, adminFamily_)});
  }
  Reply Drop() { return kit_->Call("POST", "/adm/drop-maintenance-mode", "", {kit_->Bearer(admin_, adminFamily_)}); }
  // The notices sent since the last call; each must be addressed to the request's database.
  std::vector<std::string> Notices() {
    std::vector<std::string> out;
    for (const auto& n : kit_->Program().MaintenanceNotices()) {
      EXPECT_EQ(n.database_id, "main");
      out.push_back(n.json);
    }
    // Clearing makes each call report only what was sent since the one before. A test may
    // therefore call Notices() just to discard what its preparation has sent.
    kit_->Program().ClearBroadcasts();
    return out;
  }
  std::string Rows() { return db_->Scalar("select count(*) from sys_maintenance_mode"); }

  std::string admin_, adminFamily_;
};

TEST_F(Maintenance, ASetWithoutStartRunsNowAndTellsTheClients) {
  auto r = Set(R"({"msg":"Работы"})");
  EXPECT_EQ(r.Code(), 1000);
  EXPECT_EQ(r.Msg(), "success");
  EXPECT_FALSE(r.body.as_object().contains("result"));
  // The body names neither start nor maintainer: the start must lie within five seconds of the
  // database's clock, the maintainer is the administrator of the session, and the forced end stays
  // null.
  auto row = db_->Query(
                    "select (abs(extract(epoch from d_start - now())) < 5)::text, (d_end_forced is null)::text, "
                    "maintainer::text, msg, act::text from sys_maintenance_mode")
                 .at(0);
  EXPECT_EQ(row, (Row{"true", "true", admin_, "Работы", "true"}));
  EXPECT_EQ(Notices(), std::vector<std::string>{std::string(kRunningNotice)});
}

TEST_F(Maintenance, StartsAreComparedAsInstantsAndStoredAsSent) {
  // A start in the past counts as running at once and gives the same notice as no start at all.
  ASSERT_EQ(Set(R"({"msg":"Работы","start":"2020-01-01T00:00:00Z"})").Code(), 1000);
  EXPECT_EQ(Notices(), std::vector<std::string>{std::string(kRunningNotice)});
  EXPECT_EQ(db_->Scalar("select (d_start = '2020-01-01T00:00:00Z'::timestamptz)::text from sys_maintenance_mode"), "true");
  db_->Exec("delete from sys_maintenance_mode");
  ASSERT_EQ(Set(R"({"msg":"Работы","start":"2020-01-01T10:00:00.123+05:30"})").Code(), 1000);
  // 10:00 at +05:30 is 04:30 in UTC, and the milliseconds survive. Reading the value in UTC keeps
  // the check independent of the session's time zone.
  EXPECT_EQ(db_->Scalar("select (d_start at time zone 'UTC')::text from sys_maintenance_mode"), "2020-01-01 04:30:00.123");
  // Discards the notice of the preceding request, so that the next check sees only its own.
  Notices();

  ASSERT_EQ(Set(R"({"msg":"Позже","start":"2099-06-01T12:00:00+05:00","must_notify":true,"notify_msg":"Скоро"})").Code(),
            1000);
  // For a start still ahead the notice uses notify_msg in place of msg and repeats the start
  // exactly as sent, with its offset. The row below holds the same instant, 07:00 in UTC.
  EXPECT_EQ(Notices(), std::vector<std::string>{
                           R"({"cmd":"notify.maintenance","data":{"msg":"Скоро","running":false,"should_start":"2099-06-01T12:00:00+05:00"}})"});
  EXPECT_EQ(db_->Scalar("select count(*) from sys_maintenance_mode where d_start = '2099-06-01T07:00:00Z'"), "1");

  ASSERT_EQ(Set(R"({"msg":"Молча","start":"2099-06-01T12:00:00Z","notify_msg":"Скоро"})").Code(), 1000);
  // A notify_msg without must_notify is not passed on.
  EXPECT_EQ(Notices(), std::vector<std::string>{std::string(kEmptyNotice)});
}

// A finish counts only when it is strictly later than the start: an equal or earlier one is stored
// as null, while one second or even one microsecond more is enough. With no start in the body, the
// finish in the year 2000 is stored as it is.
TEST_F(Maintenance, AForcedEndIsStoredOnlyAfterTheStart) {
  struct Case {
    const char* body;
    const char* stored;
  } cases[] = {
      {R"({"start":"2099-01-01T00:00:00Z","finish":"2099-01-01T00:00:00Z"})", "NULL"},
      {R"({"start":"2099-01-02T00:00:00Z","finish":"2099-01-01T00:00:00Z"})", "NULL"},
      {R"({"start":"2099-01-01T00:00:00Z","finish":"2099-01-01T00:00:01+00:00"})", "2099-01-01 00:00:01+00"},
      {R"({"finish":"2000-01-01T03:00:00+03:00"})", "2000-01-01 00:00:00+00"},
      // Fractions are kept to the microsecond: a finish half a second after the start is after it.
      {R"({"start":"2099-01-01T10:00:00.123+05:30","finish":"2099-01-01T10:00:00.5+05:30"})",
       "2099-01-01 04:30:00.5+00"},
      {R"({"start":"2099-01-01T10:00:00.123456Z","finish":"2099-01-01T10:00:00.123457Z"})",
       "2099-01-01 10:00:00.123457+00"},
  };
  for (const auto& c : cases) {
    db_->Exec("delete from sys_maintenance_mode");
    ASSERT_EQ(Set(c.body).Code(), 1000) << c.body;
    // The conversion to UTC drops the zone from the value, so the query adds "+00" itself, and a
    // null is turned into the word NULL to be comparable with the table above. For example,
    // 10:00:00.5 at +05:30 must read 04:30:00.5.
    EXPECT_EQ(db_->Scalar("select coalesce((d_end_forced at time zone 'UTC')::text || '+00', 'NULL') from sys_maintenance_mode"),
              c.stored)
        << c.body;
  }
}

TEST_F(Maintenance, BadBodiesAndAFailingInsertWriteAndTellNothing) {
  // An empty start is an error and not the same as a missing one. The last body is not even
  // complete JSON, yet all four get the same answer.
  for (const char* body : {R"({"start":""})", R"({"start":"tomorrow"})", R"({"must_notify":"yes"})", "{"}) {
    auto r = Set(body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_EQ(r.Code(), 4006) << body;
    EXPECT_EQ(r.Msg(), "Предоставлен недопустимый json");
  }
  EXPECT_EQ(Rows(), "0");
  EXPECT_TRUE(Notices().empty());

  // Renaming the table makes the insert fail in the database after the body has been accepted. The
  // clients must hear nothing then, so the notice may only follow a successful write.
  db_->Exec("alter table sys_maintenance_mode rename to sys_maintenance_mode_old");
  auto r = Set(R"({"msg":"Работы"})");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Errors(), std::vector<std::string>{R"(relation "sys_maintenance_mode" does not exist)"});
  EXPECT_TRUE(Notices().empty());
  r = Drop();
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_TRUE(Notices().empty());
}

TEST_F(Maintenance, ADropEndsEveryPeriodTheUpdatersToo) {
  ASSERT_EQ(Set(R"({"msg":"Работы"})").Code(), 1000);
  db_->Exec("insert into public.sys_maintenance_mode (d_start, msg, maintainer) values (now(), 'Обновление системы', $1)",
            {std::string(kUpdaterId)});
  Notices();
  for (int i = 0; i < 2; ++i) {  // the second finds nothing active and answers the same
    auto r = Drop();
    EXPECT_EQ(r.Code(), 1000);
    EXPECT_EQ(r.Msg(), "Система переведена в нормальный режим работы");
    // The count reads "ended/all": both periods are switched off, the foreign one included, and
    // the rows themselves are kept.
    EXPECT_EQ(db_->Scalar("select count(*) filter (where not act) || '/' || count(*) from sys_maintenance_mode"), "2/2");
    // The notice goes out in the second round as well, although no period was active any more.
    EXPECT_EQ(Notices(), std::vector<std::string>{std::string(kEndedNotice)});
  }
}

// The state is read by the program from the database function, as in the running server.
TEST_F(Maintenance, NonAdministratorsMeetTheStateWhileItRuns) {
  // The random suffix keeps parallel or repeated runs from sharing a directory.
  auto dir = std::filesystem::temp_directory_path() / ("tarvik-adm-" + global::RandomString(8));
  std::filesystem::create_directories(dir);
  server::ProgramDeps deps;
  deps.query_text = dbpg::QueryText;
  auto program = server::Program::NewProgram(
      std::make_shared<settings::Config>("tarvik-server", dir.string(), dir.string(), ""), nullptr, std::move(deps));
  ASSERT_TRUE(program) << program.error().Message();
  // Replaces the kit's source of the state with a real Program that reads it from the database.
  // The lambda refers to the local program, so it must be taken out again before this test
  // returns.
  kit_->Program().maint_source = [&](std::stop_token s, std::string_view id) { return (*program)->GetMaintState(s, id); };

  auto user = kit_->Employee("Сидоров", "sidorov", "s");
  auto userFamily = kit_->OpenFamily(user);
  // Uses an operation outside the console, because the point is what ordinary requests meet during
  // maintenance.
  auto tokens = [&](const std::string& who, const std::string& family) {
    return kit_->Call("GET", "/apps/tokens", "", {kit_->Bearer(who, family)});
  };
  ASSERT_EQ(Set(R"({"msg":"Работы"})").Code(), 1000);
  auto r = tokens(user, userFamily);
  EXPECT_EQ(r.Code(), 4007);
  EXPECT_EQ(r.Msg(), "Работы");
  // The refusal carries the same data as the notice to the web clients, so a client that missed
  // the notice still learns the state.
  EXPECT_EQ(Json(r.Result()), R"({"msg":"Работы","running":true,"should_start":"0001-01-01T00:00:00Z"})");
  // The administrator passes while the period runs, and can therefore also end it.
  EXPECT_EQ(tokens(admin_, adminFamily_).Code(), 0);
  ASSERT_EQ(Drop().Code(), 1000);
  // The first request after the drop must already pass; an outdated state would still refuse it
  // here.
  EXPECT_EQ(tokens(user, userFamily).Code(), 0);
  kit_->Program().maint_source = nullptr;
  std::filesystem::remove_all(dir);
}

// The group admits administrators only, and every handler checks again.
TEST_F(Maintenance, EveryConsoleOperationRefusesOthers) {
  auto user = kit_->Employee("Сидоров", "sidorov", "s");
  auto family = kit_->OpenFamily(user);
  // One body with the fields of the different operations, so that a refusal cannot be put down to
  // a missing field.
  const std::string body = R"({"msg":"x","name":"n","body":"select 1"})";
  const std::string id = "/0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Route {
    const char* method;
    std::string path;
  } routes[] = {{"POST", "/set-maintenance-mode"}, {"POST", "/drop-maintenance-mode"}, {"GET", "/queries?currentPage=1&perPage=1"},
                {"POST", "/queries"},              {"GET", "/queries" + id},          {"PUT", "/queries" + id},
                {"DELETE", "/queries" + id}};
  for (const auto& rt : routes) {
    auto r = kit_->Call(rt.method, "/adm" + rt.path, body, {kit_->Bearer(user, family)});
    EXPECT_EQ(r.Code(), 4000) << rt.path;
    EXPECT_EQ(r.Msg(), middleware::kAdminsOnly) << rt.path;
  }
  // Calls the handlers directly, without the group in front of them, so that only their own check
  // can refuse.
  for (auto make : {api::adm::SetMaintenanceMode, api::adm::DropMaintenanceMode, api::adm::GetQueries,
                    api::adm::GetQuery, api::adm::CreateQuery, api::adm::UpdateQuery, api::adm::DeleteQuery}) {
    auto h = make(kit_->Program());
    httpserver::Context c(httpserver::Request{"POST", "/x", {}, body, kDefaultIP}, {});
    // This flag is all the handler gets to know about the caller here; no token is involved.
    c.Set(httpserver::keys::kIsAdmin, false);
    h.fn(c);
    EXPECT_EQ(c.AnswerState().body, R"({"code":4000,"msg":")" + std::string(middleware::kAdminsOnly) + R"("})");
  }
  // After both rounds nothing may be left behind: no period, no stored query and no notice.
  EXPECT_EQ(Rows(), "0");
  EXPECT_EQ(db_->Scalar("select count(*) from sys_sql where name = 'n'"), "0");
  EXPECT_TRUE(Notices().empty());
}

TEST(MaintenanceNotice, FollowsTheStartAgainstNow) {
  using namespace std::chrono;
  // A fixed "now" of 12:00 UTC makes the comparison repeatable and allows the case where start and
  // now are equal.
  const global::Microseconds now = sys_days(year(2030) / 1 / 1) + hours(12);
  auto notice = [&](const char* start, bool notify) {
    models::SetMaintenanceModePayload p;
    p.Message = "m";
    p.NotifyMessage = "n";
    p.NotifyUsers = notify;
    // An empty string leaves the start unset, which is the case of a request without one.
    if (*start) p.StartTime = *global::ParseRFC3339(start);
    auto m = api::adm::MaintenanceNotice(p, now);
    return m.Cmd + "|" + m.Data.msg + "|" + (m.Data.running ? "running" : "-") + "|" + m.Data.should_start;
  };
  EXPECT_EQ(notice("", true), "maintenance|m|running|");
  EXPECT_EQ(notice("2030-01-01T12:00:00Z", true), "maintenance|m|running|");  // equal to now: runs
  // 14:59:59 at +03:00 is 11:59:59 in UTC, one second before now, although the clock time written
  // looks later.
  EXPECT_EQ(notice("2030-01-01T14:59:59+03:00", true), "maintenance|m|running|");
  // 15:00:00.25 at +03:00 is a quarter of a second after now. Cutting the fraction would make the
  // two equal and the period running.
  EXPECT_EQ(notice("2030-01-01T15:00:00.25+03:00", true), "notify.maintenance|n|-|2030-01-01T15:00:00.25+03:00");
  EXPECT_EQ(notice("2030-01-01T12:00:01Z", true), "notify.maintenance|n|-|2030-01-01T12:00:01Z");
  EXPECT_EQ(notice("2030-01-01T12:00:01Z", false), "||-|");
}

}  // namespace
}  // namespace tarvik::testing
