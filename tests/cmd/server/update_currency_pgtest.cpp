// The command update-currency of the built server on a fixture database and a scripted
// reference-data service: a request and a save for every day of the past year, and refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "cmd/server/commands/commands.h"
#include "tests/cmd/server/run_server.h"
#include "tests/support/fake_http.h"
#include "tests/support/test_database.h"

namespace tarvik::testing {
namespace {

using ::testing::HasSubstr;

class UpdateCurrency : public ::testing::Test {
protected:
  void SetUp() override {
    ClearProxyEnvironment();  // the server started below inherits the environment
    db_ = TestDatabase::Create("update_currency");
    db_->Exec("update test_refdata_settings set url = $1 where kind = 'currency'", {service_.Base()});
    service_.Set("/api/v1/exchange-rates", {200, R"({"onDate":"","valuteData":[]})"});
    std::filesystem::create_directories(dir_ / "data");
    WriteText(dir_ / "c.json", R"({"database":"main","log":{"enabled":false},"databases":[{"id":"main","host":")" +
                                   db_->Host() + R"(","port":)" + std::to_string(db_->Port()) +
                                   R"(,"user":"postgres","base":")" + db_->Name() + R"("}]})");
  }
  ServerRun Run(const std::string& id) { return RunServer(dir_, "-D data -c c.json update-currency " + id); }

  std::unique_ptr<TestDatabase> db_;
  ScriptedService service_;
  TempDir dir_;
};

TEST_F(UpdateCurrency, AsksForEveryDayOfThePastYearInOrder) {
  auto before = std::chrono::system_clock::now();
  auto r = Run("main");
  auto after = std::chrono::system_clock::now();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto seen = service_.Requests();
  const std::string prefix = "/api/v1/exchange-rates?date=";
  std::vector<std::string> days;
  for (const auto& s : seen) {
    ASSERT_EQ(s.target.rfind(prefix, 0), 0u) << s.target;
    days.push_back(s.target.substr(prefix.size()));
  }
  // 366 days, or 367 across a leap day, from the same day a year before up to today.
  ASSERT_GE(days.size(), 366u);
  ASSERT_LE(days.size(), 367u);
  EXPECT_TRUE(days == commands::UpdateCurrencyDates(before) || days == commands::UpdateCurrencyDates(after));
  EXPECT_TRUE(std::is_sorted(days.begin(), days.end()));
  EXPECT_EQ(db_->Calls("pval.save_curs_from_vns").size(), seen.size());
}

TEST_F(UpdateCurrency, RefusesAnUnknownDatabaseOrOneInMaintenance) {
  auto unknown = Run("nosuch");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("database \"nosuch\" not found"));
  db_->Exec("insert into sys_maintenance_mode (msg) values ('обновление')");
  auto busy = Run("main");
  EXPECT_EQ(busy.status, 1);
  EXPECT_THAT(busy.err, HasSubstr("database \"main\" is in maintenance"));
  EXPECT_TRUE(service_.Requests().empty());
}

}  // namespace
}  // namespace tarvik::testing
