#pragma once
// What the job suites share: a fresh database as "main" with its pool, a FakeProgram whose
// structured log is recorded, a manual clock in Europe/Moscow, and job functions that record
// their runs.

#include <date/tz.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/server/dbpg/registry.h"
#include "internal/server/jobs/job.h"
#include "tests/support/fake_program.h"
#include "tests/support/manual_clock.h"
#include "tests/support/server_config.h"

namespace tarvik::testing {

using namespace std::chrono_literals;

// 2024-06-10 02:59:00 in Moscow (UTC+3).
inline const cron::Instant kMoscowStart = std::chrono::sys_days{std::chrono::year{2024} / 6 / 9} + 23h + 59min;

inline const date::time_zone* Moscow() { return date::locate_zone("Europe/Moscow"); }

// The wall-clock text of an instant in Moscow, as the table's timestamp column holds it.
inline std::string MoscowText(cron::Instant t) {
  return date::format("%Y-%m-%d %H:%M:%S", date::make_zoned(Moscow(), std::chrono::floor<std::chrono::seconds>(t)));
}

// The values of an entry's fields, in order.
inline std::vector<std::string> FieldValues(const logging::Entry& e) {
  std::vector<std::string> out;
  for (const auto& f : e.fields) out.push_back(f.value);
  return out;
}

inline std::vector<std::string> MessagesAt(const RecordingHook& hook, logging::Level level) {
  std::vector<std::string> out;
  for (const auto& e : hook.Entries())
    if (e.level == level) out.push_back(e.message);
  return out;
}

inline size_t CountOf(const RecordingHook& hook, const std::string& message) {
  auto m = hook.Messages();
  return static_cast<size_t>(std::count(m.begin(), m.end(), message));
}

// Runs of a job function: the payloads seen, and a gate that holds the runs while closed.
class JobProbe {
public:
  // A job function in the frame (log name "Probe"); before the frame it reads whether the row
  // with id = payload still exists, when the payload is a number.
  jobs::JobFn Fn(TestDatabase* db = nullptr) {
    return [this, db](const common::IProgram& prog, const std::string& payload, const std::string& databaseId) {
      std::string rowLeft;
      if (db && !payload.empty() && std::all_of(payload.begin(), payload.end(), ::isdigit))
        rowLeft = db->Scalar("select count(*) from jobs where id = " + payload);
      jobs::RunJob(prog, databaseId, {"Probe"}, payload, [&](const logging::EntryBuilder&) {
        std::unique_lock lock(mu_);
        runs_.push_back(payload);
        rowsLeft_.push_back(rowLeft);
        ++running_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
        --running_;
        cv_.notify_all();
      });
    };
  }
  bool WaitRuns(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return runs_.size() >= n; });
  }
  std::vector<std::string> Runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }
  std::vector<std::string> RowsLeft() {
    std::lock_guard lock(mu_);
    return rowsLeft_;
  }
  int Running() {
    std::lock_guard lock(mu_);
    return running_;
  }
  void Close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> runs_;
  std::vector<std::string> rowsLeft_;
  int running_ = 0;
  bool open_ = true;
};

class JobsTest : public ::testing::Test {
protected:
  void Open(const std::string& suite, int maxConns = 4) {
    db_ = TestDatabase::Create(suite);
    config_ = ConfigureMainDatabase(*db_, maxConns);
    // One process may run several tests: the pool must be this test's database.
    auto pool = dbpg::PoolConnect(config_->Opts().Databases.front());
    ASSERT_TRUE(pool);
    program_ = std::make_unique<FakeProgram>(config_, false);
    program_->structured_log.SetLevel(logging::Level::Trace);  // the jobs' trace and debug lines too
  }
  int64_t InsertJob(const std::string& name, const std::string& payload, const std::string& cron,
                    const std::string& runAt = "", bool enabled = true) {
    return std::stoll(db_->Scalar(
        "insert into jobs (name, payload, cron, run_at, enabled) values ($1, $2, $3, nullif($4, '')::timestamp, $5::boolean)"
        " returning id",
        {name, payload, cron, runAt, enabled ? "true" : "false"}));
  }

  // A failed test shows what the program logged.
  void TearDown() override {
    if (!HasFailure() || !program_) return;
    for (const auto& e : program_->lines->Entries()) {
      std::string line = e.message;
      for (const auto& f : e.fields) line += " " + f.value;
      std::fprintf(stderr, "log: %s\n", line.c_str());
    }
  }

  std::unique_ptr<TestDatabase> db_;
  std::shared_ptr<settings::Config> config_;
  std::unique_ptr<FakeProgram> program_;
};

}  // namespace tarvik::testing
