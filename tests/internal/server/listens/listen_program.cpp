/*
 * Gives the listener tests a program whose log lines stay in memory. One database serves the whole
 * suite, while each Configure call replaces the program and the pool on it, so a test can start
 * again with another pool size. WaitForLine polls the sink, because a line may come from another
 * thread.
 */
#include "tests/internal/server/listens/listen_program.h"

#include <chrono>
#include <thread>

#include "internal/server/dbpg/registry.h"
#include "tests/support/server_config.h"

namespace tarvik::testing {

void LinesSink::sink_it_(const spdlog::details::log_msg& msg) {
  auto level = spdlog::level::to_string_view(msg.level);
  lines_.push_back(std::string(level.data(), level.size()) + " " +
                   std::string(msg.payload.data(), msg.payload.size()));
}

ListenProgram::ListenProgram(std::shared_ptr<settings::Config> config)
    : fake_(std::move(config), false), sink_(std::make_shared<LinesSink>()) {
  logger_ = std::make_shared<spdlog::logger>("listens", sink_);
  logger_->set_level(spdlog::level::trace);
}

void ListenProgram::BroadcastToUsers(const common::UsersFilter& filter, std::string json) const {
  if (users_) {
    (void)users_->Hub().BroadcastFilter(json, wsusers::ForUsers(filter));
    return;
  }
  fake_.BroadcastToUsers(filter, std::move(json));
}

bool ListenProgram::WaitForLine(std::string_view line) const {
  // 2000 tries with 5 ms between them give the 10 s.
  for (int i = 0; i < 2000; ++i) {
    if (sink_->Has(line)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TestDatabase* ListenSuite::db_ = nullptr;

void ListenSuite::SetUpTestSuite() {
  // The raw static pointer takes over ownership here, and TearDownTestSuite deletes it.
  db_ = TestDatabase::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name()).release();
}

void ListenSuite::TearDownTestSuite() {
  delete db_;
  db_ = nullptr;
}

void ListenSuite::Configure(int maxConns) {
  // Comes before the pool lookup, because this is what puts the database under "main".
  program_ = std::make_unique<ListenProgram>(ConfigureMainDatabase(*db_, maxConns));
  auto pool = dbpg::PoolConnectById("main");
  ASSERT_TRUE(pool) << pool.error().Message();
  pool_ = *pool;
}

}  // namespace tarvik::testing
