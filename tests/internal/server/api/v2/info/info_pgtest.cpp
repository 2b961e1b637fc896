// The contact list and the version information through both route tables.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

#include <unistd.h>

#include "build_info.h"
#include "pkg/geo/geo.h"

#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// Today in the zone the server's connections use, as this day and month in a leap year, so that
// every day of the year has one. The test's own connection runs in UTC, which is another day for
// hours of every night.
std::string Today() {
  auto zone = settings::ProcessConfig()->Opts().Databases[0].TimeZone;
  if (zone.empty()) zone = "UTC";  // the cluster's own
  auto day = "(now() at time zone '" + zone + "')";
  // The result is SQL text, not a date: callers put it into a statement and the database evaluates
  // it there. 5 March of any year becomes 1992-03-05, and 29 February is valid as well.
  return "make_date(1992, extract(month from " + day + ")::int, extract(day from " + day + ")::int)";
}

// Builds employees straight in the tables, one aspect per helper, so that a test can leave out
// whatever an employee is meant to lack.
class Info : public WorkspaceTest {
protected:
  void SetUp() override { OpenWorkspace("info"); }

  std::string Employee(const std::string& name) {
    return db_->Scalar("select test_make_employee($1, $2, 'x')::text", {name, "login-" + name});
  }
  void Param(const std::string& id, int64_t prmt, const std::string& value) {
    db_->Exec("insert into op_vl (id_obj, id_prmt, vl) values ($1::uuid, $2::bigint, $3)", {id, std::to_string(prmt), value});
  }
  // A stored file and the employee's file parameter naming it; returns the file's id.
  std::string Photo(const std::string& id, int64_t prmt) {
    // The parameter's filename column holds the id of the linked_files row, not the file's name;
    // that id is what the contact's photo shows.
    auto file = db_->Scalar("insert into linked_files (orig_file_name, fname) values ('p.png', 'x') returning id::text");
    db_->Exec("insert into op_file (id_obj, id_prmt, filename) values ($1::uuid, $2::bigint, $3)", {id, std::to_string(prmt), file});
    return file;
  }
  void Department(const std::string& id, const std::string& name, const std::string& d1, const std::string& d2) {
    auto dep = db_->Scalar("insert into object (id_cls, name) values (7, $1) returning id_obj::text", {name});
    // An empty date turns into null, which leaves that side of the period open: "2020-01-01" with
    // "" has begun and does not end. Each call makes a new department and links the employee to
    // it.
    db_->Exec("insert into orc (id_obj_own, id_obj_mem, id_prmt, d1, d2) values ($1::uuid, $2::uuid, 13030080,"
              " nullif($3, '')::date, nullif($4, '')::date)",
              {id, dep, d1, d2});
  }
  // The contacts answered, each as JSON text, sorted (the answer has no order).
  std::vector<std::string> Contacts(const std::string& base) {
    auto r = As("GET", base + "/info/get-contacts");
    EXPECT_EQ(r.Code(), 0) << r.Msg();
    std::vector<std::string> out;
    // Each contact is turned into text so that the whole list can be sorted and compared at once;
    // the expected list must be sorted in the same way.
    for (const auto& c : r.Result().as_array()) out.push_back(Json(c));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Info, ContactsOfActiveEmployeesWithWhatTheyHave) {
  auto full = Employee("Ахматова");
  Param(full, 176205, "+7 900");
  Param(full, 176206, "a@example.com");
  // This employee has both photo parameters and the one under 20013134 has to win; Волошин below
  // has only 20013112, which is then used.
  Photo(full, 20013112);
  auto own = Photo(full, 20013134);
  // Two of the three departments are current, and the expected one is Бухгалтерия, the greater
  // name of those two. The expired one would win if the dates were not checked.
  Department(full, "Бухгалтерия", "2020-01-01", "");
  Department(full, "Архив", "", "2999-12-31");
  Department(full, "Юристы", "2000-01-01", "2001-01-01");  // expired; the greatest name of all three
  db_->Exec("insert into test_positions values ($1::uuid, 'Бухгалтер')", {full});
  auto state = db_->Scalar("insert into object (id_cls, name) values (8, 'В отпуске') returning id_obj::text");
  db_->Exec("insert into test_tbs values ($1::uuid, $2::uuid)", {full, state});
  // A birthday tomorrow must not be marked. On 31 December the addition gives 1 January 1993,
  // which is still another day.
  db_->Exec("update object set day_doc = " + Today() + " + 1 where id_obj = $1::uuid", {full});

  auto birthday = Employee("Блок");
  db_->Exec("update object set day_doc = " + Today() + " where id_obj = $1::uuid", {birthday});
  auto staffPhoto = Employee("Волошин");
  auto staff = Photo(staffPhoto, 20013112);

  // Three ways to stay off the list: an annulled object, an employee whose active mark is false,
  // and an object of another class.
  auto annulled = Employee("Гумилёв");
  db_->Exec("update object set act = 2 where id_obj = $1::uuid", {annulled});
  auto inactive = Employee("Есенин");
  db_->Exec("update op_bool set vl = false where id_obj = $1::uuid", {inactive});
  db_->Exec("insert into object (id_cls, name) values (99, 'Не сотрудник')");

  // What an employee lacks is left out of the JSON altogether, not sent empty; birthday appears
  // only when it is true. The workspace's own user is an active employee too and so belongs to the
  // list.
  std::vector<std::string> want = {
      R"({"id":")" + full + R"(","name":"Ахматова","photo":")" + own +
          R"(","phone":"+7 900","email":"a@example.com","department":"Бухгалтерия","position":"Бухгалтер","status":"В отпуске"})",
      R"({"id":")" + birthday + R"(","name":"Блок","birthday":true})",
      R"({"id":")" + staffPhoto + R"(","name":"Волошин","photo":")" + staff + R"("})",
      R"({"id":")" + user_ + R"(","name":"Орлов Пётр"})",
  };
  std::sort(want.begin(), want.end());
  for (const auto& base : kBothVersions) {
    db_->ClearCalls();
    EXPECT_EQ(Contacts(base), want) << base;
    EXPECT_EQ(db_->Calls("ppers.get_tbs_info").size(), 1u);  // once, not once per employee
  }
}

TEST_F(Info, VersionOfTheBuildTheGeoDataAndTheDatabase) {
  settings::ProcessConfig()->Opts().Databases[0].Description = "Основная база";
  for (const auto& base : kBothVersions) {
    // No geo file is set at this point, which shows as "-".
    auto r = As("GET", base + "/info/get-version");
    ASSERT_EQ(r.Code(), 0) << r.Msg();
    EXPECT_EQ(Json(r.Result()), R"({"product":")" + std::string(TARVIK_BUILD_VERSION) + R"(","geoDB":"-","dbName":")" +
                                    db_->Name() + R"(","dbDescription":"Основная база","dbConfiguration":"42"})");
  }

  // A GeoIP file as the server opens it.
  auto path = (std::filesystem::temp_directory_path() / ("info-geo-" + std::to_string(::getpid()) + ".sqlite")).string();
  // Process ids are reused, so a file left by an earlier run could still have the table and make
  // the create statement fail.
  std::filesystem::remove(path);
  sqlite3* file = nullptr;
  sqlite3_open(path.c_str(), &file);
  // The version shown as geoDB is read from this table inside the file.
  sqlite3_exec(file, "create table schema_migrations (version text); insert into schema_migrations values ('20240101');",
               nullptr, nullptr, nullptr);
  sqlite3_close(file);
  auto geo = geo::GeoDB::Open(path);
  ASSERT_TRUE(geo) << geo.error().Message();
  kit_->Program().SetGeoDB(geo->get());
  kit_->Mount();
  // This is the tenant database's table of the same name, not the one in the geo file. Without it
  // the request still succeeds, but dbConfiguration is empty and one row is added to sys_error,
  // hence the count taken before.
  db_->Exec("drop table schema_migrations");
  auto before = db_->Scalar("select count(*) from sys_error");
  auto r = As("GET", "/api/v3/info/get-version");
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(r.Result().at("geoDB").as_string(), "20240101");
  EXPECT_EQ(r.Result().at("dbConfiguration").as_string(), "");
  EXPECT_EQ(std::stoi(db_->Scalar("select count(*) from sys_error")), std::stoi(before) + 1);
  // The program was given a bare pointer while the local geo owns the database, so the pointer is
  // cleared before geo goes out of scope.
  kit_->Program().SetGeoDB(nullptr);
  std::filesystem::remove(path);
}

TEST_F(Info, MaintenanceRefusesNonAdministrators) {
  // The fixture's user is refused with 4007 on both routes, one in each API version.
  kit_->Program().maint = common::MaintState{"Обновление", true, {}};
  for (const char* target : {"/api/v2/info/get-version", "/api/v3/info/get-contacts"}) {
    auto r = As("GET", target);
    EXPECT_EQ(r.Code(), 4007) << target;
  }
}

// The routes alone, their middlewares passing through: what needs no caller.
class InfoAlone : public ::testing::Test {
protected:
  // Registers the routes on a program that belongs to the fixture, so each test can choose its
  // configuration first; it must be called before Get.
  void Mount(std::shared_ptr<settings::Config> config) {
    program_ = std::make_unique<FakeProgram>(std::move(config), false);
    auto v2 = router_.Group("/api/v2");
    api::v2::RegisterRoutes(*program_, v2);
  }
  // Serves a request built in memory, with no socket. The host matters only where it selects the
  // tenant.
  std::string Get(const std::string& target, const std::string& host = "127.0.0.1") {
    httpserver::Request req{"GET", target, {{"Host", host}}, "", "10.0.0.1"};
    httpserver::Context c(std::move(req), {});
    router_.Serve(c);
    return c.AnswerState().body;
  }
  // Declared before the router, so it is destroyed after it and the registered handlers do not
  // outlive the program they were given.
  std::unique_ptr<FakeProgram> program_;
  httpserver::Router router_;
};

TEST_F(InfoAlone, NoActiveEmployeeIsAnEmptyListAndAFailingQueryAnError) {
  auto db = TestDatabase::Create("info_alone");
  Mount(ConfigureMainDatabase(*db));
  // An employee without any active mark counts as not active. The answer then has to be an empty
  // array, not null.
  db->Exec("insert into object (id_cls, name) values (123531, 'Без отметки')");
  EXPECT_EQ(Get("/api/v2/info/get-contacts"), R"({"code":0,"result":[]})");

  // Removes a table the contact query needs, so the query itself fails. Only the start of the
  // answer is compared, up to the database's message.
  db->Exec("drop table op_file cascade");
  auto body = Get("/api/v2/info/get-contacts");
  EXPECT_TRUE(body.starts_with(R"({"code":4002,"msg":"Возникла ошибка при выполнении запроса","errors":["relation \"op_file\" does not exist)"))
      << body;
}

// Several tenants behind one server: a request's database id that no entry names, or whose entry
// has no base, has no name to show.
TEST_F(InfoAlone, ADatabaseIdWithoutAnEntryOrBaseHasNoName) {
  auto config = std::make_shared<settings::Config>("tarvik-server", "/tmp", "/tmp", "");
  config->Opts().MultiTenants = true;
  // The entry has an id but no base, so "nameless.example.com" finds it and still has no name to
  // show, while "unknown.example.com" finds no entry. Both give the same 4000, and no database is
  // needed for either.
  settings::Database nameless;
  nameless.Id = "nameless";
  config->Opts().Databases.push_back(nameless);
  Mount(config);
  for (const char* host : {"unknown.example.com", "nameless.example.com"}) {
    EXPECT_EQ(Get("/api/v2/info/get-version", host), R"({"code":4000,"msg":"Возникла ошибка при определении имени базы данных"})")
        << host;
  }
}

}  // namespace
}  // namespace tarvik::testing
