// The caller's e-mail notifications on a real database and the SMTP stand-in: the settings, the
// confirmation of an address by the code mailed there, unsubscribing, and each failure's answer.
#include <gtest/gtest.h>

#include "internal/server/postman/pool.h"
#include "pkg/global/uuid.h"
#include "tests/internal/server/api/v2/credentials_kit.h"
#include "tests/internal/server/postman/fake_smtp.h"
#include "tests/pkg/logging/recording_hook.h"
#include "tests/support/notification_smtp.h"
#include "tests/support/smtp_stand_in.h"

namespace tarvik::testing {
namespace {

using namespace std::chrono;
using boost::json::object;

constexpr const char* kGetFailed = "Возникла ошибка при получении значений настроек уведомлений по почте";
// The answer to an unsubscribe, and to a subscription for which the database asks no code.
constexpr const char* kValuesSaved = "Сохранение значений выполнено успешно";
// Used when the database raises while subscribing or unsubscribing.
constexpr const char* kValuesSaveFailed = "Возникла ошибка при сохранении значений";
constexpr const char* kConfirmFailed = "Возникла ошибка при подтверждении кода";

// Each test gets one signed-in employee, a notification SMTP server configured in the database and
// a mail pool of its own. Requests go through Get and Post, and the results are checked in the
// answer, in the stored row and in the recorded database calls.
class EmailNotifications : public CredentialsTest {
protected:
  void SetUp() override {
    auto s = GetSmtpStandIn();
    // A failure here ends SetUp before the pool exists, and TearDown still runs, which is why it
    // tests pool_ first.
    ASSERT_TRUE(s);
    smtp_ = *s;
    Open("email_notifications");
    user_ = kit_->Employee("Орлов", "orlov", "p");
    auth_ = kit_->Bearer(user_, kit_->OpenFamily(user_));
    sender_ = "notify-" + global::NewUUID() + "@example.test";
    address_ = "reader-" + global::NewUUID() + "@example.test";
    // Must follow the assignment of sender_, which Smtp writes into the settings.
    Smtp(smtp_.noauth);

    postman::SendOptions o;
    o.caFile = smtp_.ca;
    o.spacing = milliseconds(0);
    pool_ = postman::NewPool(1, 10, o);
    // The program gets a bare pointer while pool_ owns the pool, so a test that replaces pool_ has
    // to set this again.
    kit_->Program().mail_pool = pool_.get();
    // Trace lets the hook see detailed entries too, which the search for leaked codes depends on.
    kit_->Program().structured_log.SetLevel(logging::Level::Trace);
    kit_->Program().structured_log.AddHook(log_);
  }
  void TearDown() override {
    if (pool_) pool_->StopAndWait();
  }

  // The notification SMTP server the database gives: the stand-in's listener on port, sending
  // as sender_.
  void Smtp(int port) { SetNotificationSmtp(*db_, port, sender_); }
  // Puts in any JSON as the settings, for shapes that the port form cannot produce.
  void SmtpJson(const std::string& json) { SetNotificationSmtp(*db_, json); }
  // Writes the caller's row directly, without the subscribe steps. An absent email goes in as an
  // empty string first and is then set to null by the second statement.
  void Store(const std::optional<std::string>& email, int status, bool personal, bool shared) {
    db_->Exec("insert into pers_email_notify (id_user, email, status, private, public) values ($1::uuid, $2, $3, $4, $5)",
              {user_, email ? *email : std::string(), std::to_string(status), personal ? "t" : "f", shared ? "t" : "f"});
    if (!email) db_->Exec("update pers_email_notify set email = null where id_user = $1::uuid", {user_});
  }
  // The caller's row: email, status, private, public, code.
  Row Stored() {
    // The casts give status and flags as text, so a whole row can be compared with string
    // literals: status "0", flags "true" or "false".
    auto rows = db_->Query("select email, status::text, private::text, public::text, code from pers_email_notify "
                           "where id_user = $1::uuid",
                           {user_});
    return rows.empty() ? Row{} : rows[0];
  }
  // A text of this test's own under the title (it wins over the fixture's).
  void Override(const std::string& title, const std::string& body) {
    db_->Exec("insert into sys_sql_core (name, body) values ($1, $2)", {title, body});
  }

  // path is appended to the notifications route; left empty, it reads the settings themselves.
  Reply Get(const std::string& path = "") { return kit_->Call("GET", "/user/notifications" + path, "", {auth_}); }
  Reply Post(const std::string& path, const std::string& body) {
    return kit_->Call("POST", "/user/notifications" + path, body, {auth_});
  }
  // The recorded arguments of every call to fn as JSON objects. The tests take back() as the
  // latest call, and the size shows whether a refused request reached the database.
  std::vector<object> CallsOf(const std::string& fn) {
    std::vector<object> out;
    for (const auto& c : db_->Calls(fn)) out.push_back(boost::json::parse(c).as_object());
    return out;
  }

  SmtpStandIn smtp_;
  std::string user_, sender_, address_;
  httpserver::Header auth_;
  std::unique_ptr<postman::Pool> pool_;
  // Shared with the log it is hooked into, so the test can still read the entries.
  std::shared_ptr<RecordingHook> log_ = std::make_shared<RecordingHook>();
};

TEST_F(EmailNotifications, TheSettingsReadAsTheDatabaseGivesThem) {
  // The employee has no row yet, and that is a failure to read, not empty settings.
  auto none = Get();
  EXPECT_EQ(none.Code(), 4002);
  EXPECT_EQ(none.Msg(), kGetFailed);
  EXPECT_TRUE(none.Errors().empty());

  Store("a@x.ru", 2, true, false);
  auto r = Get();
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(Json(r.Result()), R"({"email":"a@x.ru","status":2,"private":true,"public":false})");
  // Wrapping both sides in a value compares them as JSON, where the order of members does not
  // matter.
  EXPECT_EQ(boost::json::value(CallsOf("ppers.email_notify_get").back()), boost::json::value(object{{"user_id", user_}}));

  db_->Exec("update pers_email_notify set email = null, status = 0, private = false where id_user = $1::uuid", {user_});
  // A null email and status 0 are left out of the answer, but the two flags are written even when
  // false.
  EXPECT_EQ(Json(Get().Result()), R"({"private":false,"public":false})");

  db_->ScriptRaise("ppers.email_notify_get", "нет настроек");
  auto raised = Get();
  EXPECT_EQ(raised.Code(), 4002);
  EXPECT_EQ(raised.Msg(), kGetFailed);
  // The raised text stays out of the answer here, unlike in the save, which passes it on.
  EXPECT_TRUE(raised.Errors().empty());
}

TEST_F(EmailNotifications, CellsOfOtherKindsReadAsEmpty) {
  struct Case {
    // Replaces the query behind the settings. An integer email, a float status and a text flag all
    // read as empty instead of failing, and so does the public column that the second query lacks.
    const char* select;
    const char* json;
  } cases[] = {
      {"select 'b@x.ru'::varchar as email, 2::int as status, true as private, null::boolean as public",
       R"({"email":"b@x.ru","status":2,"private":true,"public":false})"},
      {"select 5 as email, 2.0::float8 as status, 'true' as private", R"({"private":false,"public":false})"},
      {"select null::text as email, null::bigint as status, null::boolean as private, true as public",
       R"({"private":false,"public":true})"},
  };
  for (const auto& c : cases) {
    // The previous case's text has to go first, or two texts would stand under the same title.
    db_->Exec("delete from sys_sql_core where name = 'ПЕРС Получение значений настроек уведомлений по почте'");
    Override("ПЕРС Получение значений настроек уведомлений по почте", c.select);
    auto r = Get();
    ASSERT_EQ(r.Code(), 0) << c.select << ": " << r.Msg();
    EXPECT_EQ(Json(r.Result()), c.json) << c.select;
  }
}

TEST_F(EmailNotifications, TheSaveHandsTheRecordOnAndTheDatabaseKeepsOnlyTheFlags) {
  // The body claims a confirmed address and another user's id. The id must be ignored in favour of
  // the bearer's, and public, which is not sent, must be handed on as false.
  auto r = Post("", R"({"email":"a@x.ru","status":2,"private":true,"userId":")" + global::NewUUID() + "\"}");
  ASSERT_EQ(r.Code(), 1000) << r.Msg();
  EXPECT_EQ(r.Msg(), "Сохранение значений настроек уведомлений по почте выполнено успешно");
  EXPECT_FALSE(r.body.as_object().contains("result"));
  auto calls = CallsOf("ppers.email_notify_save");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(boost::json::value(calls[0]),
            boost::json::value(object{{"user_id", user_},
                                      {"value", object{{"email", "a@x.ru"}, {"status", 2}, {"private", true}, {"public", false}}}}));
  // A client's "status": 2 confirms nothing.
  EXPECT_EQ(Stored(), (Row{std::nullopt, "0", "true", "false", std::nullopt}));
  EXPECT_EQ(Json(Get().Result()), R"({"private":true,"public":false})");

  auto wrong = Post("", R"({"status":"2"})");
  EXPECT_EQ(wrong.status, 422);
  EXPECT_EQ(wrong.Code(), 4006);
  // Still one call, so the body with a string status was refused before the database was asked.
  EXPECT_EQ(CallsOf("ppers.email_notify_save").size(), 1u);

  db_->ScriptRaise("ppers.email_notify_save", "E");
  auto raised = Post("", R"({"public":true})");
  EXPECT_EQ(raised.Code(), 4002);
  EXPECT_EQ(raised.Msg(), "Возникла ошибка при сохранении значений настроек уведомлений по почте");
  EXPECT_EQ(raised.Errors(), std::vector<std::string>{"E"});
}

TEST_F(EmailNotifications, TheMailedCodeConfirmsTheAddressAndNeverReachesTheLog) {
  auto r = Post("/subscribe", R"({"email":")" + address_ + "\"}");
  ASSERT_EQ(r.Code(), 1000) << r.Msg();
  EXPECT_EQ(r.Msg(), "Код выслан на указанную почту");
  auto calls = CallsOf("ppers.email_subscribe");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(boost::json::value(calls[0]), boost::json::value(object{{"user_id", user_}, {"value", object{{"email", address_}}}}));
  // The answer does not reveal the code, so the test takes it from the row, where status "1" means
  // it waits for confirmation.
  const std::string code = Stored().at(4).value();
  EXPECT_EQ(Stored().at(1), "1");
  // The pool sends the mail apart from the request. Stopping it waits for that mail; without this
  // the lookup below could come too early.
  pool_->StopAndWait();

  auto mails = MailsFrom(smtp_, sender_);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{address_});
  EXPECT_EQ(DecodedSubject(mails[0].raw), "Подтверждение почты для уведомлений от Tarvik ERP");
  EXPECT_EQ(DecodedBody(mails[0].raw), "Код подтверждения:\n" + code);

  // Putting an x before the real code makes one that cannot match, whatever the code is.
  auto wrong = Post("/subscribe-confirm", R"({"code":"x)" + code + "\"}");
  EXPECT_EQ(wrong.Code(), 4000);
  EXPECT_EQ(wrong.Msg(), "Неверный код");
  auto right = Post("/subscribe-confirm", R"({"code":")" + code + "\"}");
  ASSERT_EQ(right.Code(), 1000) << right.Msg();
  EXPECT_EQ(right.Msg(), "Проверочный код подтверждён успешно");
  EXPECT_EQ(boost::json::value(CallsOf("ppers.email_subscribe_confirm").back()),
            boost::json::value(object{{"user_id", user_}, {"code", code}}));
  auto settings = Get();
  // The right code moves the status from 1 to 2, and the settings now show the mailed address.
  EXPECT_EQ(settings.Result().at("status").as_int64(), 2);
  EXPECT_EQ(settings.Result().at("email").as_string(), address_);

  // A mail that fails is logged, without its code either.
  pool_ = postman::NewPool(1, 10, pool_->options);
  // The first pool was stopped and takes no more tasks, so the program must be pointed at the new
  // one.
  kit_->Program().mail_pool = pool_.get();
  // Nothing accepts connections on this port, so the delivery fails. The request below still
  // answers 1000, because it does not wait for the mail.
  Smtp(ClosedPort());
  ASSERT_EQ(Post("/subscribe", R"({"email":")" + address_ + "\"}").Code(), 1000);
  const std::string second = Stored().at(4).value();
  // Waits for the failed delivery, so that its entry is in the log before the entries are read.
  pool_->StopAndWait();
  auto entries = log_->Entries();
  ASSERT_FALSE(entries.empty());
  bool failureLogged = false;
  for (const auto& e : entries) {
    failureLogged |= e.level == logging::Level::Error;
    // Both codes are searched for, in the message and in each field, since either could carry the
    // text of the mail.
    for (const auto& secret : {code, second}) {
      EXPECT_EQ(e.message.find(secret), std::string::npos) << e.message;
      for (const auto& f : e.fields) EXPECT_EQ(f.value.find(secret), std::string::npos) << f.value;
    }
  }
  // Without a logged failure, the absence of the codes would prove nothing about the failure path.
  EXPECT_TRUE(failureLogged);
}

TEST_F(EmailNotifications, ASubscriptionAnswersEachFailureAndKeepsTheAddress) {
  auto bad = Post("/subscribe", R"({"email":"x"})");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.Code(), 4005);
  EXPECT_EQ(bad.Msg(), "Переданы неверные параметры");
  EXPECT_EQ(bad.Errors(), std::vector<std::string>{"Email: Поле является обязательным (email)"});
  EXPECT_EQ(Post("/subscribe", "x").Code(), 4006);
  // Neither the invalid address nor the body that is not JSON got as far as the database.
  EXPECT_TRUE(CallsOf("ppers.email_subscribe").empty());

  const std::string body = R"({"email":")" + address_ + "\"}";
  struct Case {
    const char* name;
    std::function<void()> script;
    int code;
    std::string msg;
    std::vector<std::string> errors;  // {"*"}: some error
    bool stored = true;               // the address is stored all the same
  };
  // Shared by three cases: the value under params and 20012093 is a number, is missing, or is an
  // empty string. Only a non-empty string counts as a code, while a NULL result means that none is
  // needed and the save is complete.
  const std::string codeFailed = "Возникла ошибка при генерации кода подтверждения почтового ящика";
  for (const auto& c : std::vector<Case>{
           {"no code needed", [&] { db_->ScriptNull("ppers.email_subscribe"); }, 1000, kValuesSaved, {}},
           {"the save raises", [&] { db_->ScriptRaise("ppers.email_subscribe", "адрес занят"); }, 4002,
            kValuesSaveFailed, {"адрес занят"}, false},
           {"a number for the code",
            [&] { db_->ScriptResult("ppers.email_subscribe", R"({"params":{"20012093":{"value":123}}})"); }, 4002,
            codeFailed, {}},
           {"no code", [&] { db_->ScriptResult("ppers.email_subscribe", "{}"); }, 4002, codeFailed, {}},
           {"an empty code",
            [&] { db_->ScriptResult("ppers.email_subscribe", R"({"params":{"20012093":{"value":""}}})"); }, 4002,
            codeFailed, {}},
           {"the SMTP text raises", [&] { db_->ScriptRaise("ppers.notify_smtp_settings", "нет сервера"); }, 4002,
            "Возникла ошибка при получении настроек почтового сервера", {"нет сервера"}},
           {"no SMTP row", [&] { db_->Exec("delete from test_notify_smtp"); }, 4006,
            "Неправильный формат настроек почтового сервера", {"*"}},
           {"SMTP settings of another shape", [&] { SmtpJson(R"("x")"); }, 4006,
            "Неправильный формат настроек почтового сервера", {"*"}},
           {"an unknown authentication",
            [&] { SmtpJson(R"({"serverAddress":"127.0.0.1","serverPort":25,"authMethod":"login"})"); }, 4006,
            "Неправильный формат настроек почтового сервера [2]",
            {"Key: 'SMTPSettings.AuthMethod' Error:Field validation for 'AuthMethod' failed on the 'oneof' tag"}},
       }) {
    // Every case starts with no scripts, no row and working SMTP settings. The settings are
    // written again each time because some cases delete or replace them.
    db_->ClearScripts();
    db_->Exec("delete from pers_email_notify");
    Smtp(smtp_.noauth);
    c.script();
    auto a = Post("/subscribe", body);
    EXPECT_EQ(a.Code(), c.code) << c.name << ": " << a.Msg();
    EXPECT_EQ(a.Msg(), c.msg) << c.name;
    // The star stands for exactly one error, whatever its wording.
    if (c.errors == std::vector<std::string>{"*"}) {
      EXPECT_EQ(a.Errors().size(), 1u) << c.name;
    } else {
      EXPECT_EQ(a.Errors(), c.errors) << c.name;
    }
    // The address is saved before the code and the SMTP settings are looked at, so those failures
    // leave it in the row. Only a raise from the save itself does not.
    if (c.stored) {
      EXPECT_EQ(Stored().at(0), address_) << c.name;
    }
  }

  // A stopping server refuses the mail and does not say it was sent.
  db_->ClearScripts();
  // The last case left settings with an unknown authentication; with valid ones back, the stopped
  // pool is the only thing that can fail.
  Smtp(smtp_.noauth);
  pool_->StopAndWait();
  // No case above handed a mail to the pool, not even the one that succeeded.
  EXPECT_EQ(pool_->CompletedTasks(), 0u);
  auto stopped = Post("/subscribe", body);
  EXPECT_EQ(stopped.Code(), 4002);
  EXPECT_EQ(stopped.Errors(), std::vector<std::string>{"worker pool has been stopped and is no longer accepting tasks"});
  EXPECT_TRUE(MailsFrom(smtp_, sender_).empty());
}

TEST_F(EmailNotifications, AConfirmationAnswersByTheDatabasesVerdict) {
  // The script element is removed together with its content, which leaves an empty code, so the
  // required check refuses it.
  auto emptied = Post("/subscribe-confirm", R"({"code":"<script>1</script>"})");
  EXPECT_EQ(emptied.Code(), 4005);
  EXPECT_EQ(emptied.Errors(), std::vector<std::string>{"Code: Поле является обязательным (required)"});
  EXPECT_TRUE(CallsOf("ppers.email_subscribe_confirm").empty());
  // An ampersand is escaped, not removed: the database gets "1&amp;2". The code is wrong, hence
  // 4000, but the call is made and can be looked at.
  ASSERT_EQ(Post("/subscribe-confirm", R"({"code":"1&2"})").Code(), 4000);
  EXPECT_EQ(CallsOf("ppers.email_subscribe_confirm").back().at("code").as_string(), "1&amp;2");

  const std::string body = R"({"code":"123456"})";
  struct Case {
    const char* name;
    std::function<void()> script;
    int code;
    std::string msg;
    // Whether the answer carries an error. A verdict of the wrong shape does; a raise and a
    // missing row give the same message without one, so the text "сбой" is not passed on.
    bool withError;
  };
  for (const auto& c : std::vector<Case>{
           {"NULL", [&] { db_->ScriptNull("ppers.email_subscribe_confirm"); }, 4000, "Неверный код", false},
           {"not matched", [&] {}, 4000, "Неверный код", false},
           {"the verdict as a number",
            [&] { db_->ScriptResult("ppers.email_subscribe_confirm", R"({"params":{"20012102":{"value":2}}})"); },
            4002, kConfirmFailed, true},
           {"no verdict", [&] { db_->ScriptResult("ppers.email_subscribe_confirm", R"({"params":{}})"); }, 4002,
            kConfirmFailed, true},
           {"the check raises", [&] { db_->ScriptRaise("ppers.email_subscribe_confirm", "сбой"); }, 4002,
            kConfirmFailed, false},
           {"no row",
            [&] { Override("ПЕРС Подписаться на уведомления по почте подтверждение", "select 1 where false"); }, 4002,
            kConfirmFailed, false},
       }) {
    // Clears the scripts of the case before. The case that overrides the text itself is the last
    // in the table, so nothing runs after it.
    db_->ClearScripts();
    // The "not matched" case scripts nothing, so the database's own check answers, and it finds no
    // such code for this user.
    c.script();
    auto a = Post("/subscribe-confirm", body);
    EXPECT_EQ(a.Code(), c.code) << c.name;
    EXPECT_EQ(a.Msg(), c.msg) << c.name;
    EXPECT_EQ(a.Errors().size(), c.withError ? 1u : 0u) << c.name;
  }
}

TEST_F(EmailNotifications, UnsubscribingSwitchesTheAddressOff) {
  // Starts from a confirmed address with both flags on, so that the reset of address and status is
  // visible.
  Store(address_, 2, true, true);
  auto r = Get("/unsubscribe");
  ASSERT_EQ(r.Code(), 1000) << r.Msg();
  EXPECT_EQ(r.Msg(), kValuesSaved);
  EXPECT_EQ(boost::json::value(CallsOf("ppers.email_unsubscribe").back()), boost::json::value(object{{"user_id", user_}}));
  // The address itself is removed along with the status, so mail to it would need a new
  // subscription.
  EXPECT_EQ(Stored().at(0), std::nullopt);
  EXPECT_EQ(Stored().at(1), "0");

  db_->ScriptRaise("ppers.email_unsubscribe", "E");
  auto raised = Get("/unsubscribe");
  EXPECT_EQ(raised.Code(), 4002);
  EXPECT_EQ(raised.Msg(), kValuesSaveFailed);
  // Here the raised text does reach the caller, as it does when a subscription's save raises.
  EXPECT_EQ(raised.Errors(), std::vector<std::string>{"E"});
}

}  // namespace
}  // namespace tarvik::testing
