// The mail of new document-flow tasks on a real database and the SMTP stand-in: what decides
// whether a "tasks.add" is mailed, what the mail holds, and that of two servers sharing the
// database exactly one mails each task, also after the mailing one has lost its connection.
#include "internal/server/listens/task_mail.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "internal/server/dbpg/advisory_keys.h"
#include "internal/server/listens/listens.h"
#include "internal/server/postman/pool.h"
#include "pkg/global/uuid.h"
#include "tests/internal/server/listens/listen_program.h"
#include "tests/internal/server/postman/fake_smtp.h"
#include "tests/support/notification_smtp.h"
#include "tests/support/server_config.h"
#include "tests/support/smtp_stand_in.h"

namespace tarvik::testing {
namespace {

using namespace std::chrono_literals;

// Stands both in the settings row and in the payload's idpers, which is how a notification finds
// its settings.
constexpr const char* kU = "11111111-1111-1111-1111-111111111111";
constexpr const char* kChannel = "notification_document_flow";

// Joins the texts without escaping them, so a title with quotes must arrive already escaped for
// JSON. The task "T1" becomes the id "t-T1" with the text "T1".
std::string Group(const std::string& title, bool personal, const std::vector<std::string>& tasks,
                  const std::string& text = "") {
  std::string list;
  for (const auto& t : tasks) {
    list += std::string(list.empty() ? "" : ",") + R"({"id":"t-)" + t + R"(","text":")" + t +
            R"(","created":"01.02.2025","link":"/documents/d"})";
  }
  return R"({"title":")" + title + R"(","text":")" + text + R"(","private":)" + (personal ? "true" : "false") +
         R"(,"tasks":[)" + list + "]}";
}

// The data goes in as raw JSON: "null" gives a null member and {"a":1} an object, which the
// refusal cases rely on.
std::string TasksAdd(const std::string& data, const std::string& cmd = "tasks.add") {
  return R"({"cmd":")" + cmd + R"(","idpers":")" + kU + R"(","data":)" + data + "}";
}

class TaskMailTest : public ListenSuite {
protected:
  // Replaces the base SetUp, so it has to call Configure itself.
  void SetUp() override {
    auto s = GetSmtpStandIn();
    ASSERT_TRUE(s);
    smtp_ = *s;
    Configure(4);
    // The database is shared by the suite, so scripts, recorded calls and settings left by an
    // earlier test are removed.
    db_->ClearScripts();
    db_->ClearCalls();
    db_->Exec("delete from pers_email_notify");
    // A new sender for each test lets Mails pick out this test's mails by their sender.
    sender_ = "tasks-" + global::NewUUID() + "@example.test";
    address_ = "reader-" + global::NewUUID() + "@example.test";
    SetNotificationSmtp(*db_, smtp_.noauth, sender_);
    options_.caFile = smtp_.ca;
    options_.spacing = 0ms;
  }

  // Keeps one row per user: a second call overwrites the first, so a test can change its settings
  // midway.
  void Settings(const std::string& email, int status, bool personal, bool shared) {
    db_->Exec("insert into pers_email_notify (id_user, email, status, private, public) values ($1::uuid, $2, $3, $4, $5) "
              "on conflict (id_user) do update set email = excluded.email, status = excluded.status, "
              "private = excluded.private, public = excluded.public",
              {kU, email, std::to_string(status), personal ? "t" : "f", shared ? "t" : "f"});
  }

  // One notification through the handler with the mail step (no leadership asked for); the
  // mails it queued are sent before it returns. Gives how many were queued.
  uint64_t Handle(ListenProgram& program, const std::string& payload) {
    auto pool = postman::NewPool(1, 10, options_);
    // Set before the handler runs, because the mail step gets its pool from the program, and
    // cleared again before the local pool is destroyed.
    program.SetMailPool(pool.get());
    listens::DocumentFlow flow(program, "main", {},
                               [&program](dbpg::Conn& conn, const std::string& recipient,
                                          const std::optional<boost::json::value>& data) {
                                 listens::MailNewTasks(program, "main", conn, recipient, data);
                               });
    flow(payload);
    // The count is read after this wait, so mails still in the queue are included.
    pool->StopAndWait();
    program.SetMailPool(nullptr);
    return pool->CompletedTasks();
  }

  std::vector<DeliveredMail> Mails() { return MailsFrom(smtp_, sender_); }

  SmtpStandIn smtp_;
  std::string sender_, address_;
  postman::SendOptions options_;
};

TEST_F(TaskMailTest, ANewTaskGoesToTheConfirmedAddressWithTheGroupsInTheMail) {
  // Status 2 is a confirmed address; the two flags ask for mail about private and about shared
  // groups.
  Settings(address_, 2, true, false);
  ASSERT_EQ(Handle(*program_, TasksAdd("[" + Group("Задачи [b]срочно[/b]", true, {"T1", "T2"}) + "]")), 1u);
  auto mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{address_});
  // The subject keeps the title's markup, while the body below drops it.
  EXPECT_EQ(DecodedSubject(mails[0].raw), "Tarvik ERP: Задачи [b]срочно[/b]");
  EXPECT_EQ(DecodedBody(mails[0].raw), "Задачи срочно\n\nT1\nT2\n");
  EXPECT_EQ(program_->Broadcasts().size(), 1u);

  // Now just shared groups are asked for. The second group is shared, and that is enough for the
  // mail to carry the private one as well.
  Settings(address_, 2, false, true);
  // The backslashes belong to the JSON text, since Group does not escape the title.
  const std::string icon = R"([icon class=\"fa-solid fa-triangle-exclamation\"][/icon] Срок[br]истёк)";
  ASSERT_EQ(Handle(*program_, TasksAdd("[" + Group(icon, true, {"T1"}) + "," + Group("Отдел", false, {"T2"}) + "]")), 1u);
  mails = Mails();
  // Both mails have the same sender, so the list still holds the first one and the new mail is at
  // index 1.
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(DecodedSubject(mails[1].raw), "Tarvik ERP: Уведомление");
  // The icon tag turns into a sign and [br] into a line break; each title is followed by a blank
  // line and then its tasks.
  EXPECT_EQ(DecodedBody(mails[1].raw), "↺ Срок\nистёк\n\nT1\n\nОтдел\n\nT2\n");
  // One settings lookup for each of the two messages handled.
  EXPECT_EQ(db_->Calls("ppers.email_notify_get"),
            (std::vector<std::string>(2, std::string(R"({"user_id": ")") + kU + "\"}")));
}

TEST_F(TaskMailTest, NothingIsMailedUnlessTheSettingsAskForItAndTheMessageStillGoesOut) {
  const std::string personal = "[" + Group("Мои", true, {"T1"}) + "]";
  const std::string shared = "[" + Group("Отдел", false, {"T1"}) + "," + Group("Склад", false, {"T2"}) + "]";
  // settingsRead tells how far the mail step gets: another command is turned away before the
  // settings are looked up, the other cases after it.
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string payload;
    bool settingsRead;
  };
  for (const auto& c : std::vector<Case>{
           {"personal only, group notifications", [&] { Settings(address_, 2, true, false); }, TasksAdd(shared), true},
           {"not confirmed", [&] { Settings(address_, 1, true, true); }, TasksAdd(personal), true},
           {"no address", [&] { Settings("", 2, true, true); }, TasksAdd(personal), true},
           {"no kind asked for", [&] { Settings(address_, 2, false, false); }, TasksAdd(personal), true},
           {"no settings", [&] { db_->Exec("delete from pers_email_notify"); }, TasksAdd(personal), true},
           {"the settings text fails", [&] { db_->ScriptRaise("ppers.email_notify_get", "нет"); }, TasksAdd(personal), true},
           {"another command", [&] { Settings(address_, 2, true, true); }, TasksAdd(personal, "tasks.remove"), false},
           {"data that is no list of groups", [&] { Settings(address_, 2, true, true); }, TasksAdd(R"({"a":1})"), true},
           {"no data", [&] { Settings(address_, 2, true, true); }, TasksAdd("null"), true},
           {"the SMTP text fails",
            [&] {
              // These settings would lead to a mail, so the failing SMTP lookup alone is what
              // prevents it.
              Settings(address_, 2, true, true);
              db_->ScriptRaise("ppers.notify_smtp_settings", "нет сервера");
            },
            TasksAdd(personal), true},
           {"invalid SMTP settings",
            [&] {
              Settings(address_, 2, true, true);
              SetNotificationSmtp(*db_, R"({"serverAddress":"127.0.0.1","serverPort":25,"authMethod":"login"})");
            },
            TasksAdd(personal), true},
       }) {
    // A new program for each case, so its broadcasts and log lines start from none.
    Configure(4);
    // A scripted failure would otherwise carry over into the next case.
    db_->ClearScripts();
    db_->ClearCalls();
    c.script();
    EXPECT_EQ(Handle(*program_, c.payload), 0u) << c.name;
    EXPECT_EQ(program_->Broadcasts().size(), 1u) << c.name;
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(program_->Lines().empty()) << c.name << ": " << program_->Lines().front();
    EXPECT_TRUE(program_->StructuredEntries().empty()) << c.name;
    EXPECT_EQ(db_->Calls("ppers.email_notify_get").size(), c.settingsRead ? 1u : 0u) << c.name;
  }
  EXPECT_TRUE(Mails().empty());
}

// Holds a listener in its reconnection pause while closed, as long as a test wants.
class Gate {
public:
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  // The flag changes under the mutex, so a waiter cannot miss it between its check and its sleep;
  // notifying after the unlock spares the woken thread a wait for the mutex.
  void Open() {
    {
      std::lock_guard lock(mu_);
      closed_ = false;
    }
    cv_.notify_all();
  }
  // The option keeps a pointer to this gate, so the gate must outlive the listener. The delay it
  // is handed is ignored: an open gate ends the pause at once.
  pgxlisten::Listener::Option Pause() {
    return pgxlisten::WithPause([this](std::stop_token stop, std::chrono::milliseconds) {
      std::unique_lock lock(mu_);
      // Waiting with the stop token also wakes on a stop, so a closed gate cannot hold up the
      // shutdown.
      cv_.wait(lock, stop, [this] { return !closed_; });
      // False tells the listener that the pause ended through a stop.
      return !stop.stop_requested();
    });
  }

private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool closed_ = false;
};

template <class F>
bool WaitUntil(F done) {
  // Allows about 10 s, plus the time the checks themselves take.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(TaskMailTest, OfTwoServersOneMailsEachTaskAndAnotherTakesOverWhenItsConnectionIsGone) {
  Settings(address_, 2, true, false);
  const std::string payload = TasksAdd("[" + Group("Мои", true, {"T1"}) + "]");
  // Held by unique_ptr, because the gate's mutex cannot be moved and the listener keeps the gate's
  // address.
  struct Server {
    std::unique_ptr<ListenProgram> program;
    std::unique_ptr<postman::Pool> pool;
    Gate gate;
  };
  std::vector<std::unique_ptr<Server>> servers;
  std::stop_source stop;
  std::vector<std::function<void()>> joins;
  for (int i = 0; i < 2; ++i) {
    auto s = std::make_unique<Server>();
    s->program = std::make_unique<ListenProgram>(ConfigureMainDatabase(*db_, 4));
    s->pool = postman::NewPool(1, 10, options_);
    s->program->SetMailPool(s->pool.get());
    // Both servers listen on the same database through the fixture's pool, each with its own
    // program, mail pool and gate.
    joins.push_back(listens::StartAll(stop.get_token(), *s->program, pool_, "main", {s->gate.Pause()}));
    servers.push_back(std::move(s));
  }
  auto listening = [&] {
    return db_->Scalar("select count(*) from pg_stat_activity where datname = current_database() and query = $1",
                       {std::string("listen \"") + kChannel + "\""});
  };
  // The mail pools stop last, since a listener may queue a mail until it has been joined.
  auto stopAll = [&] {
    stop.request_stop();
    for (auto& s : servers) s->gate.Open();
    for (auto& j : joins) j();
    for (auto& s : servers) s->pool->StopAndWait();
  };
  // The comma expression runs on failure only: it stops the listeners before the assertion returns
  // and destroys the servers they use.
  ASSERT_TRUE(WaitUntil([&] { return listening() == "2"; })) << (stopAll(), "");
  auto sent = [&](int i) { return servers[i]->program->Broadcasts().size(); };
  auto mailed = [&](int i) { return servers[i]->pool->CompletedTasks(); };

  db_->Exec("select pg_notify($1, $2)", {kChannel, payload});
  // A task counts once its worker is done with it, a moment after the stand-in has the mail.
  ASSERT_TRUE(WaitUntil([&] { return sent(0) == 1 && sent(1) == 1 && mailed(0) + mailed(1) == 1; })) << (stopAll(), "");
  EXPECT_EQ(Mails().size(), 1u);
  // Either server may have won the lock, so the test finds out which one mailed.
  const int holder = mailed(0) == 1 ? 0 : 1, other = 1 - holder;

  // The holder's backend ends; while it waits to reconnect the other takes the lock.
  servers[holder]->gate.Close();
  // For an advisory lock taken with two integer keys, pg_locks shows the first as classid, the
  // second as objid and 2 as objsubid. The granted row gives the holder's backend.
  const auto pid = db_->Scalar(
      "select l.pid::text from pg_locks l join pg_database d on d.oid = l.database where d.datname = current_database() "
      "and l.locktype = 'advisory' and l.classid = $1::bigint::oid and l.objid = $2::bigint::oid and l.objsubid = 2 "
      "and l.granted",
      {std::to_string(dbpg::kTaskMailKey.space), std::to_string(dbpg::kTaskMailKey.use)});
  ASSERT_FALSE(pid.empty()) << (stopAll(), "");
  db_->Exec("select pg_terminate_backend($1::int)", {pid});
  // pg_terminate_backend merely signals the process. Its session lock is free once the backend is
  // gone, so the next notification waits for that.
  ASSERT_TRUE(WaitUntil([&] { return db_->Scalar("select count(*) from pg_stat_activity where pid = $1::int", {pid}) == "0"; }))
      << (stopAll(), "");
  db_->Exec("select pg_notify($1, $2)", {kChannel, payload});
  // The other server has now broadcast both messages but mailed just the second.
  ASSERT_TRUE(WaitUntil([&] { return sent(other) == 2 && mailed(other) == 1; })) << (stopAll(), "");
  EXPECT_EQ(Mails().size(), 2u);
  EXPECT_EQ(sent(holder), 1u) << "a notification sent while it reconnects is lost to it";

  // Back again, the former holder finds the lock taken and mails nothing. (The other's listening
  // connection last ran its lock try, so only the new one shows its LISTEN.)
  servers[holder]->gate.Open();
  // Waits for the new LISTEN, since a notification sent before it would not reach the former
  // holder.
  ASSERT_TRUE(WaitUntil([&] { return listening() == "1"; })) << (stopAll(), "");
  db_->Exec("select pg_notify($1, $2)", {kChannel, payload});
  // The former holder's second broadcast shows that it received this message, so its unchanged
  // mail count below means that it declined to mail.
  ASSERT_TRUE(WaitUntil([&] { return sent(holder) == 2 && sent(other) == 3 && Mails().size() == 3; }))
      << (stopAll(), "");
  stopAll();
  EXPECT_EQ(mailed(holder), 1u);
  EXPECT_EQ(mailed(other), 2u);
  for (const auto& m : Mails()) EXPECT_EQ(m.rcptTos, std::vector<std::string>{address_});
}

}  // namespace
}  // namespace tarvik::testing
