// The mail routes on a real database and the SMTP stand-in: the prepared mail, queueing, the
// task's flag and history, and what the sending may and may not take from the client.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <sstream>
#include <thread>

#include "internal/server/api/v2/postman/object_mail_record.h"
#include "internal/server/common/store_generated_file.h"
#include "internal/server/dbpg/registry.h"
#include "internal/server/postman/pool.h"
#include "pkg/global/base64.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/global/uuid.h"
#include "tests/internal/server/api/v2/credentials_kit.h"
#include "tests/internal/server/postman/fake_smtp.h"
#include "tests/pkg/logging/recording_hook.h"
#include "tests/support/smtp_stand_in.h"

namespace tarvik::testing {
namespace {

using namespace std::chrono;
using boost::json::object;

// The name under which the prepared mail is both scripted and looked up among the recorded calls;
// kServer below does the same for the server settings.
constexpr const char* kPrepared = "данные для отправки письма";
constexpr const char* kServer = "настройки почтового сервера";
// A fixed moment for the clock of the mail pool, 10:04:05 on 5 March 2024, so that the time
// written to the history can be compared exactly.
const auto kNow = sys_days{2024y / March / 5} + 10h + 4min + 5s;

// Builds the text of a failed field validation. Line("MailData", "IdObj", "required") gives "Key:
// 'MailData.IdObj' Error:Field validation for 'IdObj' failed on the 'required' tag".
std::string Line(std::string_view path, std::string_view field, std::string_view tag) {
  return "Key: '" + std::string(path) + "." + std::string(field) + "' Error:Field validation for '" + std::string(field) +
         "' failed on the '" + std::string(tag) + "' tag";
}

class MailRoutes : public CredentialsTest {
protected:
  // Virtual so that a derived fixture can choose the pool size. SetUp reads it after construction
  // is complete, so the override takes effect.
  virtual int MaxConns() const { return 4; }

  void SetUp() override {
    auto s = GetSmtpStandIn();
    // A failed assertion leaves SetUp here, before the pool exists. TearDown still runs then,
    // which is why it checks pool_ for null.
    ASSERT_TRUE(s);
    smtp_ = *s;
    db_ = TestDatabase::Create("postman_api");
    kit_ = std::make_unique<CredentialsKit>(*db_, MaxConns());
    const char* work = std::getenv("TARVIK_TEST_WORK");
    // A fresh UUID gives each test its own directory, so that removing it in TearDown cannot touch
    // the files of another test.
    uploads_ = std::string(work ? work : "/tmp") + "/postman-uploads-" + global::NewUUID();
    settings::ProcessConfig()->Opts().Paths.UploadsDir = uploads_;
    user_ = kit_->Employee("Иванов Иван", "ivanov", "p");
    other_ = kit_->Employee("Петров Пётр", "petrov", "p");
    bearer_ = kit_->Bearer(user_, kit_->OpenFamily(user_));
    object_ = db_->Scalar("insert into object (id_cls, name) values (1, 'Договор 7') returning id_obj::text");
    org_ = global::NewUUID();
    sender_ = "office-" + global::NewUUID() + "@example.test";

    postman::SendOptions o;
    // The sending verifies the server's certificate against this authority, and the settings given
    // by Serve turn TLS on.
    o.caFile = smtp_.ca;
    // No pause between two mails, so that draining the queue does not slow the tests down.
    o.spacing = milliseconds(0);
    o.clock = [] { return kNow; };
    pool_ = postman::NewPool(1, 10, o);
    // The program gets a bare pointer while the fixture owns the pool. A test that builds another
    // pool has to set this pointer again.
    kit_->Program().mail_pool = pool_.get();
    kit_->Program().structured_log.AddHook(log_);
    Serve(smtp_.noauth);
  }

  void TearDown() override {
    // The tasks may read uploaded files, so the pool is stopped before the directory is removed. A
    // test that has already drained the pool stops it here a second time.
    if (pool_) pool_->StopAndWait();
    std::error_code ec;
    // The overload with an error code does not throw when there is nothing to remove, as in tests
    // that store no file.
    std::filesystem::remove_all(uploads_, ec);
  }

  // The SMTP settings the database gives for the prepared organisation.
  void Serve(int port) {
    db_->ScriptResult(kServer, R"({"serverAddress":"127.0.0.1","serverPort":)" + std::to_string(port) +
                                   R"(,"isTLS":true,"authMethod":"no"})");
  }

  // Two calls give mails that differ in their id but share the object, the organisation and the
  // sender. Tests use this to see which of two mails an id came from.
  object PreparedMail(std::vector<std::string> files = {}) {
    object msg{{"from", sender_}, {"to", boost::json::array{"client@example.test"}}, {"subject", "Счёт"},
               {"body", "Добрый день"}};
    // Without files the key is left out rather than sent as an empty array.
    if (!files.empty()) {
      boost::json::array f;
      for (auto& id : files) f.emplace_back(id);
      msg["files"] = f;
    }
    return {{"id", global::NewUUID()}, {"idObj", object_}, {"idOrg", org_}, {"msg", msg}};
  }
  // Sets the server's side of the comparison: the routes check a posted mail against what this
  // script returns.
  void Prepare(const object& mail) { db_->ScriptResult(kPrepared, Json(mail)); }

  Reply Post(const std::string& path, const std::string& body) {
    return kit_->Call("POST", "/postman" + path, body, {bearer_});
  }

  // Lets the queued mails go out, then gives what their tasks wrote.
  void Drain() { pool_->StopAndWait(); }

  // Writes a file into the upload directory and registers it in linked_files. The creator decides
  // later whether a user may attach the file as an upload of their own.
  std::string Stored(const std::string& name, const std::string& content, const std::string& creator) {
    std::istringstream in(content);
    // The callback supplies the storage settings, here plain local storage, so no other store
    // takes part.
    auto r = common::StoreGeneratedFileIn(uploads_, {}, in, name, [](std::string_view) -> global::Expected<std::optional<std::string>> {
      return std::optional<std::string>(R"({"type":"local"})");
    });
    EXPECT_TRUE(r.ok());
    std::string id = global::NewUUID();
    // The original name and the stored name are separate columns: r.info.Name is the name the
    // storing step gave, while the mail shows the original one.
    db_->Exec("insert into linked_files (id, orig_file_name, size_bytes, fname, creator) values ($1::uuid, $2, $3, $4, $5::uuid)",
              {id, name, std::to_string(content.size()), r.info.Name, creator});
    return id;
  }

  // The recorded arguments are parsed back into objects, so that tests can look at single values
  // without depending on the order of the keys.
  std::vector<object> CallsOf(const std::string& fn) {
    std::vector<object> out;
    for (const auto& c : db_->Calls(fn)) out.push_back(boost::json::parse(c).as_object());
    return out;
  }

  SmtpStandIn smtp_;
  std::string uploads_, user_, other_, object_, org_, sender_;
  httpserver::Header bearer_;
  std::unique_ptr<postman::Pool> pool_;
  std::shared_ptr<RecordingHook> log_ = std::make_shared<RecordingHook>();
};

TEST_F(MailRoutes, GetFieldsAnswersThePreparedMailOrWhyNot) {
  EXPECT_EQ(Post("/get-fields", "x").Code(), 4006);
  auto bad = Post("/get-fields", R"({"id_obj":"abc"})");
  EXPECT_EQ(bad.Code(), 4005);
  EXPECT_EQ(bad.Msg(), "Переданы неверные параметры");
  // The field is named with the tag of the rule it broke: uuid for "abc" and required for the
  // missing id below.
  EXPECT_EQ(bad.Errors(), std::vector<std::string>{"IdObj:  (uuid)"});
  auto empty = Post("/get-fields", "{}");
  EXPECT_EQ(empty.Code(), 4005);
  EXPECT_EQ(empty.Errors(), std::vector<std::string>{"IdObj:  (required)"});
  // Neither of the refused bodies got as far as the query for the prepared mail.
  EXPECT_TRUE(db_->Calls(kPrepared).empty());

  const std::string body = R"({"id_obj":")" + object_ + "\"}";
  db_->ScriptNull(kPrepared);
  auto none = Post("/get-fields", body);
  EXPECT_EQ(none.Code(), 4000);
  EXPECT_EQ(none.Msg(), "Возникла ошибка при получении данных для отправки письма");
  db_->ScriptResult(kPrepared, R"("no mail here")");
  // A NULL and a JSON value that is not an object get the same message. A raise, tested next, is a
  // different case with code 4002 and its own text in the errors.
  EXPECT_EQ(Post("/get-fields", body).Msg(), "Возникла ошибка при получении данных для отправки письма");
  db_->ScriptRaise(kPrepared, "нет шаблона письма");
  auto raised = Post("/get-fields", body);
  EXPECT_EQ(raised.Code(), 4002);
  EXPECT_EQ(raised.Errors(), std::vector<std::string>{"нет шаблона письма"});

  auto noSubject = PreparedMail();
  // The mail made by the database is validated too, not just what the client sends. Here the
  // validation text is the message itself and the errors list stays empty.
  noSubject["msg"].as_object()["subject"] = "";
  Prepare(noSubject);
  auto invalid = Post("/get-fields", body);
  EXPECT_EQ(invalid.Code(), 4005);
  EXPECT_EQ(invalid.Msg(), "Key: 'MailData.Msg.Subject' Error:Field validation for 'Subject' failed on the 'required' tag");
  EXPECT_TRUE(invalid.Errors().empty());

  // Earlier requests in this test have already called the query, so the record is emptied before
  // exactly one call is expected.
  db_->ClearCalls();
  auto good = PreparedMail();
  Prepare(good);
  auto r = Post("/get-fields", body);
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(Json(r.Result()), Json(good));
  auto calls = CallsOf(kPrepared);
  ASSERT_EQ(calls.size(), 1u);
  // The object comes from the body, but the person is the signed-in user.
  EXPECT_EQ(Json(calls[0]), Json(object{{"id_obj", object_}, {"id_pers", user_}}));
}

TEST_F(MailRoutes, WithoutAccessToTheObjectNothingIsPreparedOrQueued) {
  Prepare(PreparedMail());
  const std::string body = R"({"id_obj":")" + object_ + "\"}";
  db_->ScriptResult("pobj.is_access_class", "false");
  // Both requests are made while the list is being built, before the loop compares the first
  // answer.
  for (const auto& r : {Post("/get-fields", body), Post("/send-mail", Json(PreparedMail()))}) {
    EXPECT_EQ(r.Code(), 4000);
    EXPECT_EQ(r.Msg(), "Нет доступа к документу");
  }
  EXPECT_TRUE(db_->Calls(kPrepared).empty());
  auto asked = CallsOf("pobj.is_access_class");
  ASSERT_EQ(asked.size(), 2u);
  // Comparing JSON values instead of texts makes the order of the keys irrelevant.
  for (const auto& a : asked) EXPECT_EQ(boost::json::value(a), boost::json::value(object{{"userid", user_}, {"idobj", object_}}));

  // A check that cannot be made refuses as well, with its reason.
  db_->ScriptRaise("pobj.is_access_class", "нет прав на класс");
  auto failed = Post("/get-fields", body);
  EXPECT_EQ(failed.Code(), 4002);
  // The client gets a general database message here and not the text that was raised.
  EXPECT_EQ(failed.Errors(), std::vector<std::string>{"возникла ошибка при работе с базой данных"});
  auto notUuid = PreparedMail();
  // The access check is still scripted to raise, yet the answer speaks of the uuid, so a malformed
  // id is refused before the result of that check matters.
  notUuid["idObj"] = "abc";
  auto refused = Post("/send-mail", Json(notUuid));
  EXPECT_EQ(refused.Code(), 4002);
  EXPECT_EQ(refused.Errors(), std::vector<std::string>{"невалидный uuid"});
  EXPECT_TRUE(db_->Calls(kPrepared).empty());
  Drain();
  // Counting after the pool has stopped makes the zero reliable: no task can still be waiting.
  EXPECT_EQ(pool_->CompletedTasks(), 0u);
}

TEST_F(MailRoutes, SendMailUsesThePreparedSenderAndOrganisationAndRecordsTheMail) {
  auto prepared = PreparedMail();
  Prepare(prepared);
  auto posted = prepared;
  auto& msg = posted["msg"].as_object();
  // The client tries another sender and, on the next line, another organisation. Both must give
  // way to the prepared values, while the subject, the body and the recipients are the client's to
  // change.
  msg["from"] = "evil@x.ru";
  posted["idOrg"] = global::NewUUID();
  msg["subject"] = "a[br]b";
  msg["body"] = "a[br]b";
  msg["to"] = boost::json::array{"a@example.test", "b@example.test"};
  msg["replyTo"] = boost::json::array{"r1@example.test", "r2@example.test"};
  auto r = Post("/send-mail", Json(posted));
  ASSERT_EQ(r.Code(), 1000) << r.Msg();
  // Code 1000 means that the mail is in the queue, not that it has been delivered. Its outcome
  // shows after Drain.
  EXPECT_EQ(r.Msg(), "Письмо поставлено в очередь");
  // The flag and the history are written by the task in the pool, so reading the recorded calls
  // before this could miss them.
  Drain();

  auto server = CallsOf(kServer);
  ASSERT_EQ(server.size(), 1u);
  // The server settings were looked up for the prepared organisation and not for the one the
  // client put in.
  EXPECT_EQ(server[0].at("id_grown").as_string(), org_);
  auto mails = MailsFrom(smtp_, sender_);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(MailsFrom(smtp_, "evil@x.ru").empty());
  EXPECT_NE(mails[0].raw.find("From: " + sender_ + "\r\n"), std::string::npos);
  // In the subject "[br]" becomes a line feed, and the Base64 form keeps it from breaking the
  // header into two lines.
  EXPECT_NE(mails[0].raw.find("Subject: =?UTF-8?B?" + global::Base64Encode("a\nb") + "?="), std::string::npos);
  EXPECT_NE(mails[0].raw.find("\r\n\r\na[br]b\r\n"), std::string::npos) << "the body goes as the client wrote it";

  auto flag = CallsOf("pparam.save");
  ASSERT_EQ(flag.size(), 1u);
  EXPECT_EQ(flag[0].at("mode").as_string(), "doNotCheck");
  const auto& v = flag[0].at("value").as_object();
  EXPECT_EQ(v.at("id_obj").as_string(), object_);
  EXPECT_EQ(v.at("id_param").as_string(), "20012142");
  EXPECT_EQ(v.at("value").as_bool(), true);
  EXPECT_EQ(v.at("userId").as_string(), user_);

  auto history = CallsOf("pparam.table_add_rows_jsonb");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].at("id_obj").as_string(), object_);
  // The history takes its parameter id as a number, whereas the flag above sends id_param as a
  // string.
  EXPECT_EQ(history[0].at("id_prmt").as_int64(), 20012153);
  EXPECT_EQ(history[0].at("user").as_string(), user_);
  // Each row holds a single cell, and their order is part of the check. Several addresses are
  // joined with "[br]" in one cell. Cell 20012160 is empty after a successful sending and holds
  // the error after a failed one.
  EXPECT_EQ(Json(history[0].at("rows")),
            Json(boost::json::array{object{{"20012154", api::postman::HistoryTime(kNow)}},
                                    object{{"20012155", "Иванов Иван"}}, object{{"20012156", sender_}},
                                    object{{"20012157", "r1@example.test[br]r2@example.test"}},
                                    object{{"20012158", "a@example.test[br]b@example.test"}}, object{{"20012159", ""}},
                                    object{{"20012160", ""}}}));
}

TEST_F(MailRoutes, AFailedSendingIsQueuedLoggedAndLeftInTheHistoryWithoutFlag) {
  Prepare(PreparedMail());
  // The connection is refused only once the task runs, so the client still hears that the mail was
  // queued.
  Serve(ClosedPort());
  auto posted = PreparedMail();
  auto r = Post("/send-mail", Json(posted));
  ASSERT_EQ(r.Code(), 1000) << r.Msg();
  Drain();
  // The flag is saved after a successful sending, but the history gets its row either way.
  EXPECT_TRUE(db_->Calls("pparam.save").empty());
  auto history = CallsOf("pparam.table_add_rows_jsonb");
  ASSERT_EQ(history.size(), 1u);
  // Index 6 is the seventh row of the history, the one whose cell is empty when the sending
  // succeeds.
  std::string comment(history[0].at("rows").as_array()[6].as_object().at("20012160").as_string());
  // Finding the text at position 0 means that the comment begins with it. The port and the
  // system's own words after it can differ between runs.
  EXPECT_EQ(comment.rfind("dial tcp 127.0.0.1:", 0), 0u) << comment;
  ASSERT_EQ(log_->entries.size(), 1u);
  const auto& e = log_->entries[0];
  EXPECT_EQ(e.level, logging::Level::Error);
  EXPECT_EQ(e.message, comment);
  ASSERT_EQ(e.fields.size(), 2u);
  EXPECT_EQ(e.fields[0].value, "postman");
  // The log carries the id of the posted mail. The prepared one was made by a separate call and
  // has another id, so the two cannot be confused.
  EXPECT_EQ(e.fields[1].value, std::string(posted.at("id").as_string()));
}

TEST_F(MailRoutes, OnlyThePreparedFilesAndTheCallersOwnUploadsAreSent) {
  auto offered = Stored("offer.pdf", "%PDF-1.4 offer", other_);
  auto own = Stored("mine.txt", "my notes", user_);
  auto foreign = Stored("secret.txt", "not yours", other_);
  // The offered file belongs to the other user, and it is allowed because the prepared mail names
  // it.
  Prepare(PreparedMail({offered}));
  auto posted = PreparedMail({offered});
  posted["msg"].as_object()["files"] = boost::json::array{offered, own};
  // One file is allowed through the prepared mail and the other through its creator, so this
  // request covers both grounds at once.
  auto r = Post("/send-mail", Json(posted));
  ASSERT_EQ(r.Code(), 1000) << r.Msg();

  // One file without access refuses the whole mail, although "own" alone would be accepted. The
  // errors name just the refused entries, in the order they were posted, and an entry that is no
  // uuid is among them.
  posted["msg"].as_object()["files"] = boost::json::array{own, foreign, "not-a-uuid"};
  auto refused = Post("/send-mail", Json(posted));
  EXPECT_EQ(refused.Code(), 4000);
  EXPECT_EQ(refused.Msg(), "Нет доступа к вложенному файлу");
  EXPECT_EQ(refused.Errors(), (std::vector<std::string>{foreign, "not-a-uuid"}));
  Drain();
  // The pool ran the first mail alone; the refused one was not queued without its forbidden files.
  EXPECT_EQ(pool_->CompletedTasks(), 1u);
  auto mails = MailsFrom(smtp_, sender_);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].raw.find("filename=\"offer.pdf\""), std::string::npos);
  EXPECT_NE(mails[0].raw.find("filename=\"mine.txt\""), std::string::npos);
  EXPECT_EQ(mails[0].raw.find("secret"), std::string::npos);
}

TEST_F(MailRoutes, NothingIsQueuedForABadMailOrBadSettings) {
  Prepare(PreparedMail());
  auto injected = PreparedMail();
  injected["msg"].as_object()["replyTo"] = boost::json::array{"a@b.ru\r\nBcc: x@y.ru"};
  auto r = Post("/send-mail", Json(injected));
  EXPECT_EQ(r.Code(), 4005);
  EXPECT_EQ(r.Msg(), "Переданы неверные параметры");
  // The address is shown with its line break escaped, so the error text itself stays on one line.
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"адрес \"a@b.ru\\r\\nBcc: x@y.ru\" содержит перевод строки или NUL"});
  // An address that would add parameters to RCPT TO, or a second address to a header.
  for (const char* list : {"to", "cc", "bcc", "replyTo"}) {
    // The first address would close the angle bracket early and append its own words to the
    // command; the second would read as two addresses in a header.
    for (const char* address : {"evil@attacker.test> NOTIFY=SUCCESS ORCPT=rfc822;x", "a>, <b"}) {
      auto bad = PreparedMail();
      bad["msg"].as_object()[list] = boost::json::array{address};
      r = Post("/send-mail", Json(bad));
      EXPECT_EQ(r.Code(), 4005) << list << " " << address;
      EXPECT_EQ(r.Errors(), std::vector<std::string>{"адрес " + gofmt::Quote(address) + " не является адресом электронной почты"})
          << list;
    }
  }

  auto noObject = PreparedMail();
  // A mail without its object is stopped by the field validation, before access to the object
  // could be asked about.
  noObject.erase("idObj");
  r = Post("/send-mail", Json(noObject));
  EXPECT_EQ(r.Code(), 4005);
  EXPECT_EQ(r.Msg(), Line("MailData", "IdObj", "required"));
  // Valid JSON that is not an object counts as a malformed body and gets 4006, not the 4005 of a
  // failed validation.
  EXPECT_EQ(Post("/send-mail", "[1]").Code(), 4006);

  // The three ways in which the settings can fail have separate answers: no settings at all,
  // settings that are not an object, and an object with an impossible value. Port 70000 is above
  // 65535, the highest TCP port.
  struct Case {
    std::function<void()> script;
    int code;
    std::string msg;
  };
  for (const auto& c : std::vector<Case>{
           {[&] { db_->ScriptNull(kServer); }, 4002, "Возникла ошибка при получении настроек почтового сервера"},
           {[&] { db_->ScriptResult(kServer, R"("x")"); }, 4006, "Неправильный формат настроек почтового сервера"},
           {[&] {
              db_->ScriptResult(kServer, R"({"serverAddress":"127.0.0.1","serverPort":70000,"authMethod":"no"})");
            },
            4006, "Неправильный формат настроек почтового сервера [2]"},
       }) {
    c.script();
    auto a = Post("/send-mail", Json(PreparedMail()));
    EXPECT_EQ(a.Code(), c.code);
    EXPECT_EQ(a.Msg(), c.msg);
  }
  Drain();
  // This covers every request of the test, as the pool has been running since SetUp.
  EXPECT_EQ(pool_->CompletedTasks(), 0u);
  EXPECT_TRUE(db_->Calls("pparam.table_add_rows_jsonb").empty());
}

TEST_F(MailRoutes, AStoppedPoolRefusesTheMail) {
  Prepare(PreparedMail());
  pool_->StopAndWait();
  auto r = Post("/send-mail", Json(PreparedMail()));
  EXPECT_EQ(r.Code(), 4000);
  // The pool's own error text is passed on as the message, and the client is not told that the
  // mail was queued.
  EXPECT_EQ(r.Msg(), "worker pool has been stopped and is no longer accepting tasks");
}

class MailRoutesSmallPool : public MailRoutes {
protected:
  // Two connections are few enough that two waiting mails would take them both if each kept one.
  int MaxConns() const override { return 2; }
};

TEST_F(MailRoutesSmallPool, AFullMailQueueHoldsNoConnection) {
  // One worker, no queue: while the worker is busy, Submit waits.
  postman::SendOptions o = pool_->options;
  // The options are copied first because the next assignment destroys the pool they belong to.
  pool_->StopAndWait();
  pool_ = postman::NewPool(1, -1, o);
  // The program still points to the former pool, so it has to be given the new one before the
  // first request.
  kit_->Program().mail_pool = pool_.get();
  // The first latch tells the test that the worker has taken its task; the second keeps the worker
  // there until the test lets it go.
  std::latch busy(1), release(1);
  ASSERT_TRUE(pool_->Submit([&] {
    busy.count_down();
    release.wait();
  }));
  // Without this wait a mail could reach the worker first and be sent at once, and nothing would
  // be held in Submit.
  busy.wait();

  Prepare(PreparedMail());
  // A mail held in Submit keeps no connection: with both of the pool's connections taken by
  // waiting mails, nothing else could run.
  (*dbpg::GetPool("main"))->SetAcquireTimeout(1s);
  std::atomic<int> answered{0};
  // Both replies exist before the threads start, so each thread assigns to its own element.
  std::vector<Reply> sent(2);
  std::vector<std::thread> senders;
  for (int i = 0; i < 2; ++i) {
    senders.emplace_back([&, i] {
      sent[i] = Post("/send-mail", Json(PreparedMail()));
      ++answered;
    });
  }
  // The settings are the last read before Submit.
  for (int i = 0; i < 500 && db_->Calls(kServer).size() < 2; ++i) std::this_thread::sleep_for(10ms);
  // The loop above waits about five seconds at most. Two reads of the settings mean that both
  // mails have finished their database work and are at Submit or about to enter it.
  ASSERT_EQ(db_->Calls(kServer).size(), 2u);
  // This request needs a connection while both mails wait. If they kept theirs, it would fail
  // after the acquire timeout of one second.
  auto fields = Post("/get-fields", R"({"id_obj":")" + object_ + "\"}");
  EXPECT_EQ(fields.Code(), 0) << fields.Msg();
  EXPECT_EQ(answered, 0) << "the mails wait for room in the queue";
  // Frees the worker, so that it can take the mails one after the other and both senders get their
  // answers.
  release.count_down();
  for (auto& t : senders) t.join();
  for (const auto& r : sent) EXPECT_EQ(r.Code(), 1000) << r.Msg();
}

}  // namespace
}  // namespace tarvik::testing
