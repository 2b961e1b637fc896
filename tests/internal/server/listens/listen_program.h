#pragma once
// An IProgram for the listener suites: a FakeProgram's configuration and validator, a logger
// whose lines the test reads, and web-client notices either recorded or sent through a real
// "/ws-users" hub.

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/server/dbpg/pool.h"
#include "internal/server/wsusers/users_socket.h"
#include "tests/support/fake_program.h"
#include "tests/support/test_database.h"

namespace tarvik::testing {

// Keeps every line as "<level> <text>".
class LinesSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool Has(std::string_view line) {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
      if (l == line) return true;
    return false;
  }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

private:
  std::vector<std::string> lines_;
};

class ListenProgram final : public common::IProgram {
public:
  explicit ListenProgram(std::shared_ptr<settings::Config> config);

  const settings::Config& Config() const override { return fake_.Config(); }
  geo::GeoDB* GeoDB() const override { return nullptr; }
  global::Expected<common::MaintState> GetMaintState(std::stop_token s, std::string_view id) const override {
    return fake_.GetMaintState(s, id);
  }
  std::shared_ptr<spdlog::logger> Logger() const override { return logger_; }
  const logging::Logger& StructuredLogger() const override { return fake_.StructuredLogger(); }
  common::SchedulerRegistry& Schedulers() const override { return fake_.Schedulers(); }
  postman::Pool* MailPool() const override { return fake_.MailPool(); }
  workerpool::Pool* SubmitPool() const override { return fake_.SubmitPool(); }
  const models::Validator& Validate() const override { return fake_.Validate(); }
  const tukan::Tukan& Tukan() const override { return fake_.Tukan(); }
  httpserver::Handler RequiresAuth() const override { return fake_.RequiresAuth(); }
  httpserver::Handler NoMaint() const override { return fake_.NoMaint(); }
  httpserver::Handler RequiresAdminPerms() const override { return fake_.RequiresAdminPerms(); }
  // Through the hub when one is set, else recorded.
  void BroadcastToUsers(const common::UsersFilter& filter, std::string json) const override;
  void BroadcastMaintenance(std::string_view database_id, std::string_view cmd,
                            const common::MaintState& state) const override {
    fake_.BroadcastMaintenance(database_id, cmd, state);
  }
  wsusers::UsersSocket* UsersSocket() const override { return users_; }
  wsapps::AppsSocket* AppsSocket() const override { return fake_.AppsSocket(); }
  global::Status SendToAgent(std::string_view db, std::string_view key, const std::string& text) const override {
    return fake_.SendToAgent(db, key, text);
  }
  global::Expected<bool> AgentConnected(std::stop_token s, std::string_view db, std::string_view key) const override {
    return fake_.AgentConnected(s, db, key);
  }

  void SetUsersSocket(wsusers::UsersSocket* users) { users_ = users; }
  // The program underneath: its maintenance state, schedulers and hubs.
  FakeProgram& Fake() { return fake_; }
  // The mail pool MailPool gives (none unless set).
  void SetMailPool(postman::Pool* pool) { fake_.mail_pool = pool; }
  std::vector<FakeProgram::Broadcast> Broadcasts() const { return fake_.Broadcasts(); }
  std::vector<std::string> Lines() const { return sink_->Lines(); }
  // What the structured logger (mail tasks) wrote, at level info and above.
  std::vector<logging::Entry> StructuredEntries() const { return fake_.lines->Entries(); }
  // Waits (up to 10 s) for the line.
  bool WaitForLine(std::string_view line) const;

private:
  FakeProgram fake_;
  std::shared_ptr<LinesSink> sink_;
  std::shared_ptr<spdlog::logger> logger_;
  wsusers::UsersSocket* users_ = nullptr;
};

// A database per suite, made the process configuration's "main", and per test a new program and
// a new pool of it.
class ListenSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override { Configure(4); }
  void Configure(int maxConns);

  static TestDatabase* db_;
  std::unique_ptr<ListenProgram> program_;
  std::shared_ptr<dbpg::Pool> pool_;
};

}  // namespace tarvik::testing
