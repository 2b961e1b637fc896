// The document-flow handler: decoding, the message the database builds, addressing, failures.
#include "internal/server/listens/document_flow.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "pkg/global/json.h"
#include "tests/internal/server/listens/listen_program.h"

namespace tarvik::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kU = "11111111-1111-1111-1111-111111111111";
constexpr const char* kW = "22222222-2222-2222-2222-222222222222";

// Each test calls the handler directly on its own thread, so broadcasts and log lines can be read
// as soon as Handle returns, with no waiting.
class DocumentFlowTest : public ListenSuite {
protected:
  void SetUp() override {
    // Gives the test a program without earlier broadcasts and a pool with a single connection; the
    // test without a connection depends on being able to use up the pool by holding one.
    Configure(1);
    db_->ClearScripts();
    db_->ClearCalls();
  }

  void Handle(const std::string& payload, listens::TaskMail mail = {}) {
    listens::DocumentFlow flow(*program_, "main", {}, std::move(mail));
    flow(payload);
  }
  std::vector<std::string> ErrorLines() {
    std::vector<std::string> out;
    // Keeps only lines with the error prefix, so other log output does not disturb the
    // comparisons.
    for (const auto& l : program_->Lines())
      if (l.rfind("error ", 0) == 0) out.push_back(l);
    return out;
  }
};

TEST_F(DocumentFlowTest, AMessageForOneUserReachesThatUserWithCmdAndData) {
  // The keys of "data" are deliberately out of order: the message sent has them sorted at both
  // levels, and idpers is used for addressing but not passed on.
  Handle(std::string(R"({"cmd":"t","idpers":")") + kU + R"(","data":{"z":1,"a":{"y":2,"b":0.5}}})");
  auto sent = program_->Broadcasts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json, R"({"cmd":"t","data":{"a":{"b":0.5,"y":2},"z":1}})");
  // The filter looks at the database and the user; the session family makes no difference. The
  // same user in another database must not get the message.
  EXPECT_TRUE(common::Matches(sent[0].filter, "main", kU, "any family"));
  EXPECT_FALSE(common::Matches(sent[0].filter, "main", kW, "any family"));
  EXPECT_FALSE(common::Matches(sent[0].filter, "other", kU, "any family"));
  EXPECT_TRUE(ErrorLines().empty());
}

TEST_F(DocumentFlowTest, AddressingByRecipientAndObject) {
  // With an object alone the message goes to every session of the database. A recipient takes
  // precedence over the object, and with neither of them, or with a JSON null, nothing is sent.
  struct Case {
    std::string payload;
    int sent;          // broadcasts
    bool everyone;     // to every session of the database
  } cases[] = {
      {R"({"cmd":"doc.changed","idobj":"O"})", 1, true},
      {std::string(R"({"cmd":"doc.changed","idobj":"O","idpers":")") + kU + "\"}", 1, false},
      {R"({"cmd":"doc.changed"})", 0, false},
      {"null", 0, false},
  };
  for (const auto& c : cases) {
    // Starts again with an empty record, since the expected counts are for one payload each.
    Configure(1);
    Handle(c.payload);
    auto sent = program_->Broadcasts();
    ASSERT_EQ(sent.size(), static_cast<size_t>(c.sent)) << c.payload;
    if (!c.sent) continue;
    EXPECT_EQ(sent[0].json, R"({"cmd":"doc.changed"})");
    EXPECT_TRUE(common::Matches(sent[0].filter, "main", kU, ""));
    EXPECT_EQ(common::Matches(sent[0].filter, "main", kW, ""), c.everyone) << c.payload;
    // A session with no user still belongs to "everyone" but never matches a message meant for one
    // person.
    EXPECT_EQ(common::Matches(sent[0].filter, "main", "", ""), c.everyone) << c.payload;
    EXPECT_FALSE(common::Matches(sent[0].filter, "other", kU, "")) << c.payload;
  }
}

TEST_F(DocumentFlowTest, TheDatabaseBuildsTheMessageButNotItsRecipient) {
  // The scripted answer names kW as recipient while the notification below names kU. The cmd and
  // data have to come from the answer, the recipient from the notification.
  db_->ScriptResult("ppers.vos_notification",
                    std::string(R"({"cmd":"vos","idpers":")") + kW + R"(","idobj":"O2","data":{"k":"v"}})");
  Handle(std::string(R"({"cmd":"orig","idvos":"V","idpers":")") + kU + "\"}");
  auto sent = program_->Broadcasts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json, R"({"cmd":"vos","data":{"k":"v"}})");
  EXPECT_TRUE(common::Matches(sent[0].filter, "main", kU, ""));
  EXPECT_FALSE(common::Matches(sent[0].filter, "main", kW, ""));
  EXPECT_EQ(db_->Calls("ppers.vos_notification"),
            std::vector<std::string>{std::string(R"({"id_vos": "V", "user_id": ")") + kU + "\"}"});

  // Without a recipient the built message's object decides.
  Handle(R"({"cmd":"orig","idvos":"V"})");
  sent = program_->Broadcasts();
  // The program was not configured anew, so the first broadcast is still there and the new one is
  // at index 1.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(common::Matches(sent[1].filter, "main", kW, ""));
  EXPECT_TRUE(common::Matches(sent[1].filter, "main", kU, ""));
}

TEST_F(DocumentFlowTest, FailuresAreLoggedAndSendNothing) {
  // The two prefixes differ by one letter, and that shows which decoding failed: "unmarshal" for
  // the notification itself, "unmarchal" for the answer of the database.
  struct Case {
    const char* name;
    std::string payload;
    std::function<void()> script;
    std::string line;  // the error line, "" for a prefix-free check below
  } cases[] = {
      {"not JSON", "abc", nullptr, "error Error notification payload unmarshal: "},
      {"a number for cmd", R"({"cmd":5})", nullptr,
       "error Error notification payload unmarshal: json: cannot decode int64 into field NotifMessage.cmd of type string"},
      {"the builder raises", std::string(R"({"cmd":"c","idvos":"V","idpers":")") + kU + "\"}",
       [] { db_->ScriptRaise("ppers.vos_notification", "нет такого ВОС"); }, "error нет такого ВОС"},
      {"the builder answers NULL", std::string(R"({"cmd":"c","idvos":"V","idpers":")") + kU + "\"}",
       [] { db_->ScriptNull("ppers.vos_notification"); }, "error Error notification payload unmarchal: "},
      {"the builder answers no message", std::string(R"({"cmd":"c","idvos":"V","idpers":")") + kU + "\"}",
       [] { db_->ScriptResult("ppers.vos_notification", R"({"cmd":1})"); },
       "error Error notification payload unmarchal: json: cannot decode int64 into field NotifMessage.cmd of type string"},
  };
  for (const auto& c : cases) {
    Configure(1);
    db_->ClearScripts();
    // The first two cases have no script, and calling an empty std::function would throw. Scripts
    // run after ClearScripts, which would otherwise wipe them.
    if (c.script) c.script();
    Handle(c.payload);
    EXPECT_TRUE(program_->Broadcasts().empty()) << c.name;
    auto errors = ErrorLines();
    ASSERT_EQ(errors.size(), 1u) << c.name;
    // Compares only as many characters as the expected line has, so details that follow it, such
    // as the parser's wording, may vary.
    EXPECT_EQ(errors[0].substr(0, c.line.size()), c.line) << c.name;
  }
}

TEST_F(DocumentFlowTest, WithoutAConnectionNothingIsSent) {
  // Short so that the test does not wait long; the same 100 ms appears in the expected error line.
  pool_->SetAcquireTimeout(100ms);
  std::promise<void> release;
  std::promise<void> held;
  // Takes the only connection of the pool and keeps it until released. The promises are declared
  // before this thread, so they still exist when it is joined at the end of the scope.
  std::jthread holder([&] {
    auto conn = dbpg::NewConnection({}, "main");
    held.set_value();
    release.get_future().wait();
  });
  // Waits until the connection is really taken; otherwise Handle might get it first and send the
  // message.
  held.get_future().wait();
  // The payload has no idvos and needs nothing built by the database, and still it is not sent
  // without a connection.
  Handle(std::string(R"({"cmd":"t","idpers":")") + kU + "\"}");
  // Has to happen before the scope ends, because the thread waits for it and the jthread's
  // destructor waits for the thread.
  release.set_value();
  EXPECT_TRUE(program_->Broadcasts().empty());
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{"error no free connection to database \"main\" within 100 ms"});
}

TEST_F(DocumentFlowTest, ANewTaskForARecipientGoesToTheTaskMailBeforeTheMessage) {
  std::vector<std::string> mailed;
  auto mail = [&](dbpg::Conn& conn, const std::string& recipient, const std::optional<boost::json::value>& data) {
    // Records the number of broadcasts so far and the state of the connection: "0" proves that the
    // mail goes out before the message, "open" that the callback gets a connection it can use.
    mailed.push_back(recipient + " " + (data ? *global::ToJson(*data) : "none") + " " +
                     std::to_string(program_->Broadcasts().size()) + (conn.Closed() ? " closed" : " open"));
  };
  Handle(std::string(R"({"cmd":"tasks.add","idpers":")") + kU + R"(","data":[{"title":"T"}]})", mail);
  // An added task without a recipient, and below it a removed task with one, must not cause mail.
  // All three notifications are still broadcast, hence the count of 3.
  Handle(R"({"cmd":"tasks.add","idobj":"O"})", mail);
  Handle(std::string(R"({"cmd":"tasks.remove","idpers":")") + kU + "\"}", mail);
  EXPECT_EQ(mailed, std::vector<std::string>{std::string(kU) + R"( [{"title":"T"}] 0 open)"});
  EXPECT_EQ(program_->Broadcasts().size(), 3u);
}

}  // namespace
}  // namespace tarvik::testing
