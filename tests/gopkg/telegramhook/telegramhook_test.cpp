/*
 * Exercises the Telegram hook against a local fake Bot API, from token check to delivered message.
 * Creating a hook already sends getMe, so request 0 is that check and messages start at index 1.
 * Tests that read requests right after Fire switch the hook to sync mode; the async test has to
 * wait for the server instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "gopkg/telegramhook/telegramhook.h"
#include "tests/gopkg/telegramhook/fake_bot_api.h"

namespace tarvik::telegramhook {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tarvik::testing::FakeBotApi;
// The word SECRET is what the transport error test searches for, so it has to stay in the token.
constexpr const char* kToken = "123456:SECRET-token";

// An empty thread leaves message_thread_id out of the sent body. The api object must already hold
// any getMe answer the test needs, because the token is checked during this call.
std::shared_ptr<TelegramHook> Make(FakeBotApi& api, const std::string& thread = "") {
  auto hook = NewTelegramHookWithClient("Tarvik ERP", kToken, "-100", thread, HttpClient(api.Base()),
                                        {WithTimeout(std::chrono::seconds(5)), WithLevel(logging::Level::Warn)});
  EXPECT_TRUE(hook) << hook.error().Message();
  return *hook;
}

logging::Entry Entry(logging::Level level, std::string message, std::vector<logging::Field> fields = {}) {
  return {level, std::chrono::system_clock::now(), std::move(message), std::move(fields)};
}

TEST(TelegramHook, TheTokenIsVerifiedWithGetMe) {
  FakeBotApi api;
  auto hook = Make(api);
  ASSERT_EQ(api.Requests().size(), 1u);
  EXPECT_EQ(api.Requests()[0].method, "GET");
  EXPECT_EQ(api.Requests()[0].path, std::string("/bot") + kToken + "/getMe");
  EXPECT_EQ(hook->ApiEndpoint(), api.Base() + "/bot" + kToken);
  EXPECT_EQ(hook->Level(), logging::Level::Warn);
  EXPECT_FALSE(hook->Sync());
}

TEST(TelegramHook, ARejectedTokenFailsWithTheAnswerIndented) {
  FakeBotApi api;
  // Scripted before the hook is created, since getMe is sent during creation.
  api.Answer("getMe", R"({"ok":false,"error_code":401,"description":"Unauthorized"})");
  auto hook = NewTelegramHookWithClient("Tarvik ERP", kToken, "-100", "", HttpClient(api.Base()));
  ASSERT_FALSE(hook);
  EXPECT_EQ(hook.error().Message(),
            "Received error response from Telegram API (error code 401): Unauthorized\n"
            "{\n\t\"ok\": false,\n\t\"error_code\": 401,\n\t\"description\": \"Unauthorized\"\n}");
}

TEST(TelegramHook, TransportErrorsNeverCarryTheToken) {
  int port;
  {
    // The server lives only long enough to obtain a port; once it is destroyed nothing listens
    // there and the connection fails.
    FakeBotApi gone;
    // rfind takes the colon before the port, not the one after "http".
    port = std::stoi(gone.Base().substr(gone.Base().rfind(':') + 1));
  }
  auto hook = NewTelegramHookWithClient("Tarvik ERP", kToken, "-100", "",
                                        HttpClient("http://127.0.0.1:" + std::to_string(port)));
  ASSERT_FALSE(hook);
  EXPECT_THAT(hook.error().Message(), Not(HasSubstr("SECRET")));
}

TEST(TelegramHook, MessageTexts) {
  FakeBotApi api;
  auto hook = Make(api);
  EXPECT_EQ(hook->MessageText(Entry(logging::Level::Error, "broken <b>x</b>")),
            "<b>ERROR</b>@Tarvik ERP - broken <b>x</b>");
  // Field values are HTML-escaped, while the message text goes out as given, as the <b>x</b> case
  // above shows.
  EXPECT_EQ(hook->MessageText(Entry(logging::Level::Error, "m", {{"path", "a<b & 'c' \"d\">"}})),
            "<b>ERROR</b>@Tarvik ERP - m\n<pre>\n\tpath: a&lt;b &amp; &#39;c&#39; &#34;d&#34;&gt;\n</pre>");
  // Trace gets no bold label, so the text starts at the @ sign.
  EXPECT_EQ(hook->MessageText(Entry(logging::Level::Trace, "t")), "@Tarvik ERP - t");
  EXPECT_EQ(hook->MessageText(Entry(logging::Level::Warn, "w")), "<b>WARNING</b>@Tarvik ERP - w");
}

TEST(TelegramHook, SyncSendsOneMessageAsHtml) {
  FakeBotApi api;
  auto hook = Make(api);
  hook->SetSync(true);
  ASSERT_TRUE(hook->Fire(Entry(logging::Level::Error, "failed", {{"id", "<7>"}})));
  auto requests = api.Requests();
  // One getMe from Make plus one sendMessage. No wait is needed: the server records a request
  // before it answers, and a sync Fire returns after the answer.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, std::string("/bot") + kToken + "/sendMessage");
  auto body = boost::json::parse(requests[1].body).as_object();
  EXPECT_EQ(body.at("chat_id"), "-100");
  EXPECT_EQ(body.at("parse_mode"), "HTML");
  EXPECT_EQ(body.at("text"), "<b>ERROR</b>@Tarvik ERP - failed\n<pre>\n\tid: &lt;7&gt;\n</pre>");
  EXPECT_FALSE(body.contains("message_thread_id"));
}

TEST(TelegramHook, AThreadIdGoesWithTheMessage) {
  FakeBotApi api;
  auto hook = Make(api, "42");
  hook->SetSync(true);
  ASSERT_TRUE(hook->Fire(Entry(logging::Level::Error, "x")));
  auto body = boost::json::parse(api.Requests().at(1).body).as_object();
  EXPECT_EQ(body.at("message_thread_id"), "42");
}

TEST(TelegramHook, ARefusedMessageIsTheBotApiError) {
  FakeBotApi api;
  auto hook = Make(api);
  hook->SetSync(true);
  // Set after Make, so creation succeeds and just the later message is refused. Unlike the getMe
  // failure, the expected error has no indented JSON appended.
  api.Answer("sendMessage", R"({"ok":false,"error_code":400,"description":"Bad Request: can't parse entities"})");
  auto st = hook->Fire(Entry(logging::Level::Error, "a < b"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "Received error response from Telegram API (error code 400): Bad Request: can't parse entities");
}

TEST(TelegramHook, AsyncSendsInATaskAndTheLoggerFiltersByLevel) {
  FakeBotApi api;
  auto hook = Make(api);  // level warning
  logging::Logger logger(false);
  // The logger itself lets everything through, so it is the hook's Warn level that holds back Info
  // and Debug.
  logger.SetLevel(logging::Level::Trace);
  logger.AddHook(hook);
  logger.Info("not sent");
  logger.Debug("not sent");
  logger.Warn("sent");
  // Waits for two because getMe counts as the first; the hook is not in sync mode, so Warn can
  // return before the message arrives.
  ASSERT_TRUE(api.WaitFor(2));
  auto requests = api.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[1].body, HasSubstr("WARNING"));
}

}  // namespace
}  // namespace tarvik::telegramhook
