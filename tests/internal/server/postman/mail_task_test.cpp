/*
 * Runs mail tasks through a real pool and checks what surrounds the sending: the log entry, the
 * after step and the pause that follows. SetUp connects the pool, the recording hook and a sleep
 * that only notes its length; both the after step and the sleep write to one Trace, so their order
 * can be compared. Tests must call StopAndWait before they read the trace or the log, because the
 * work happens on another thread.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "internal/server/postman/pool.h"
#include "pkg/global/uuid.h"
#include "tests/internal/server/postman/fake_smtp.h"
#include "tests/pkg/logging/recording_hook.h"
#include "tests/support/fake_program.h"
#include "tests/support/smtp_stand_in.h"

namespace tarvik::postman {
namespace {

using namespace std::chrono_literals;

// What the task did, in order, from the worker thread.
class Trace {
public:
  void Add(std::string s) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(s));
  }
  std::vector<std::string> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// Holds everything a submitted task refers to, so tasks must be finished before the fixture goes
// away.
class MailTaskTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto s = testing::GetSmtpStandIn();
    ASSERT_TRUE(s);
    smtp = *s;
    program.structured_log.AddHook(hook);
    SendOptions o;
    o.caFile = smtp.ca;
    // Notes the pause instead of waiting, so the 2000 ms after each mail cost the test no time.
    o.sleep = [this](std::chrono::milliseconds d) { trace.Add("spacing " + std::to_string(d.count()) + " ms"); };
    pool = NewPool(1, 10, o);
    program.mail_pool = pool.get();
  }

  MailData Mail() {
    MailData m;
    m.Id = global::NewUUID();
    m.Msg.From = "task-" + m.Id + "@example.test";
    m.Msg.To = std::vector<std::string>{"a@example.test"};
    m.Msg.Subject = "s";
    m.Msg.Body = "b";
    return m;
  }

  // The returned step captures the fixture by pointer and tells success from failure by whether an
  // error was passed.
  AfterSend Record() {
    return [this](const logging::EntryBuilder&, const std::optional<global::Error>& e) {
      trace.Add("after: " + (e ? e->Message() : std::string("sent")));
    };
  }

  testing::SmtpStandIn smtp;
  testing::FakeProgram program{std::make_shared<settings::Config>("tarvik-server", "/tmp", "/tmp", ""), false};
  std::shared_ptr<testing::RecordingHook> hook = std::make_shared<testing::RecordingHook>();
  Trace trace;
  // Declared last and therefore destroyed first, ahead of the trace, hook and program its tasks
  // use.
  std::unique_ptr<Pool> pool;
};

TEST_F(MailTaskTest, AFailureIsLoggedWithItsFieldsAndTheSpacingStillFollows) {
  auto m = Mail();
  SMTPSettings closed{"127.0.0.1", testing::ClosedPort(), false, "no", "", ""};
  ASSERT_TRUE(pool->Submit(MailTask(program, "main", closed, m, Record())));
  pool->StopAndWait();

  auto events = trace.Events();
  ASSERT_EQ(events.size(), 2u);
  // Only the beginning is compared, since the port differs from run to run. The full text is
  // checked against the log entry below.
  EXPECT_EQ(events[0].rfind("after: dial tcp 127.0.0.1:", 0), 0u) << events[0];
  EXPECT_EQ(events[1], "spacing 2000 ms");
  ASSERT_EQ(hook->entries.size(), 1u);  // debug lines are below the logger's level
  const auto& e = hook->entries[0];
  EXPECT_EQ(e.level, logging::Level::Error);
  EXPECT_EQ(events[0], "after: " + e.message);
  ASSERT_EQ(e.fields.size(), 2u);
  EXPECT_EQ(e.fields[0].key, "category");
  EXPECT_EQ(e.fields[0].value, "postman");
  EXPECT_EQ(e.fields[1].key, "id");
  EXPECT_EQ(e.fields[1].value, m.Id);
}

TEST_F(MailTaskTest, ASentMailReachesTheAfterStepWithoutAnErrorAndAThrowStillSpaces) {
  auto m = Mail();
  SMTPSettings tls{"127.0.0.1", smtp.noauth, true, "no", "", ""};
  ASSERT_TRUE(pool->Submit(MailTask(program, "main", tls, m, Record())));
  // The mail itself goes out, then the after step throws. The pause must still be recorded and the
  // pool must count one failed task, which is why the expected trace ends with two pauses in a
  // row.
  ASSERT_TRUE(pool->Submit(MailTask(program, "main", tls, Mail(), [](const logging::EntryBuilder&, const auto&) {
    throw std::runtime_error("history failed");
  })));
  pool->StopAndWait();
  EXPECT_EQ(trace.Events(), (std::vector<std::string>{"after: sent", "spacing 2000 ms", "spacing 2000 ms"}));
  EXPECT_EQ(pool->FailedTasks(), 1u);
  EXPECT_EQ(testing::MailsFrom(smtp, m.Msg.From).size(), 1u);
  EXPECT_TRUE(hook->entries.empty());
}

}  // namespace
}  // namespace tarvik::postman
