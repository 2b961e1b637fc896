#include <gtest/gtest.h>

#include "internal/server/postman/send.h"
#include "pkg/global/uuid.h"
#include "tests/internal/server/postman/fake_smtp.h"
#include "tests/pkg/logging/recording_hook.h"
#include "tests/support/smtp_stand_in.h"

namespace tarvik::postman {
namespace {

using namespace std::chrono_literals;
using testing::FakeSmtp;
using testing::FakeSmtpSession;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SendTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto s = testing::GetSmtpStandIn();
    ASSERT_TRUE(s);
    smtp = *s;
    log.SetLevel(logging::Level::Trace);
    log.AddHook(hook);
    options.caFile = smtp.ca;
  }

  // A mail from a sender of this test alone, so its delivery can be told from the others'.
  MailData Mail(std::vector<std::string> to) {
    MailData m;
    m.Id = global::NewUUID();
    m.IdOrg = global::NewUUID();
    m.Msg.From = "sender-" + m.Id + "@example.test";
    m.Msg.To = std::move(to);
    m.Msg.Subject = "Проверка";
    m.Msg.Body = "Hello.";
    return m;
  }

  SMTPSettings Settings(int port, bool isTLS, std::string auth = "plainText") {
    return {"127.0.0.1", port, isTLS, std::move(auth), smtp.user, smtp.password};
  }

  global::Status SendIt(const SMTPSettings& s, const MailData& m) {
    return Send("main", log.With("category", "postman").With("id", m.Id), config, s, m, options);
  }

  std::vector<std::string> DebugLines() const {
    std::vector<std::string> out;
    for (const auto& e : hook->entries) {
      if (e.level == logging::Level::Debug) out.push_back(e.message);
    }
    return out;
  }

  testing::SmtpStandIn smtp;
  settings::Config config{"tarvik-server", "/tmp", "/tmp", ""};
  logging::Logger log{false};
  std::shared_ptr<testing::RecordingHook> hook = std::make_shared<testing::RecordingHook>();
  SendOptions options;
};

TEST_F(SendTest, ImplicitTlsWithPlainAuthDeliversToEveryRecipientInOrder) {
  auto m = Mail({"a@example.test", "b@example.test", "a@example.test"});
  m.Msg.Cc = {"c@example.test"};
  m.Msg.Bcc = {"hidden@example.test"};
  ASSERT_TRUE(SendIt(Settings(smtp.tls, true), m));

  auto mails = testing::MailsFrom(smtp, m.Msg.From);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].listener, "tls");
  EXPECT_EQ(mails[0].login, "mailer");
  EXPECT_EQ(mails[0].rcptTos, (std::vector<std::string>{"a@example.test", "b@example.test", "a@example.test",
                                                         "c@example.test", "hidden@example.test"}));
  EXPECT_EQ(mails[0].mailOptions, (std::vector<std::string>{"BODY=8BITMIME", "SMTPUTF8"}));
  EXPECT_FALSE(Has(mails[0].raw, "hidden"));
  EXPECT_TRUE(Has(mails[0].raw, "\r\nCc: c@example.test\r\n"));

  EXPECT_EQ(DebugLines(), (std::vector<std::string>{
                              "Put headers", "Mark content to accept multiple contents", "Put message",
                              "Establish TLS connection", "Create new email client", "Setup authenticate credential",
                              "Start write mail content", "Set \"FROM\"", "Set \"TO(s)\"", "Sending to: a@example.test",
                              "Sending to: b@example.test", "Sending to: a@example.test", "Sending to: c@example.test",
                              "Sending to: hidden@example.test", "Write content into client writter I/O", "Done."}));
  for (const auto& e : hook->entries) {
    ASSERT_EQ(e.fields.size(), 2u);
    EXPECT_EQ(e.fields[1].value, m.Id);
    EXPECT_FALSE(Has(e.message, "secret") || Has(e.message, "AUTH")) << e.message;
  }
}

TEST_F(SendTest, StartTlsIsUsedWhenTheSettingsSayNoTlsAndRequired) {
  auto m = Mail({"a@example.test"});
  m.Msg.Body = "line\n.\n..two dots\n";
  ASSERT_TRUE(SendIt(Settings(smtp.starttls, false), m));
  auto mails = testing::MailsFrom(smtp, m.Msg.From);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].listener, "starttls");
  EXPECT_EQ(mails[0].login, "mailer");
  EXPECT_TRUE(Has(mails[0].raw, "\r\n\r\nline\r\n.\r\n..two dots\r\n\r\n")) << "dots and line ends arrive as written";

  const int before = testing::AuthAttempts(smtp, "plain");
  auto plain = Mail({"a@example.test"});
  auto st = SendIt(Settings(smtp.plain, false), plain);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Has(st.error().Message(), "no STARTTLS")) << st.error().Message();
  EXPECT_EQ(testing::AuthAttempts(smtp, "plain"), before) << "no credentials over a plain connection";
  EXPECT_TRUE(testing::MailsFrom(smtp, plain.Msg.From).empty());
}

TEST_F(SendTest, RefusalsEndTheDialogueWithTheServersReply) {
  struct Case {
    SMTPSettings settings;
    std::vector<std::string> to;
    std::string error;
  };
  auto wrong = Settings(smtp.tls, true);
  wrong.Password = "wrong";
  for (const auto& c : std::vector<Case>{
           {wrong, {"a@example.test"}, "AUTH PLAIN: 535 5.7.8 Authentication credentials invalid"},
           {Settings(smtp.tls, true), {"x@refused.test", "a@example.test"},
            "RCPT TO:<x@refused.test>: 550 5.1.1 <x@refused.test>: Recipient address rejected: no such user"},
           {Settings(smtp.noauth, true), {"a@example.test"}, "smtp: server doesn't support AUTH"},
       }) {
    auto m = Mail(c.to);
    auto st = SendIt(c.settings, m);
    ASSERT_FALSE(st) << c.error;
    EXPECT_EQ(st.error().Message(), c.error);
    EXPECT_TRUE(testing::MailsFrom(smtp, m.Msg.From).empty());
  }
  auto open = Mail({"a@example.test"});
  EXPECT_TRUE(SendIt(Settings(smtp.noauth, true, "no"), open)) << "no authentication where none is asked";
  EXPECT_EQ(testing::MailsFrom(smtp, open.Msg.From).size(), 1u);
}

TEST_F(SendTest, TheCertificateIsVerifiedForTheServerAddress) {
  options.caFile.clear();  // the stand-in's authority is not among the system's
  auto st = SendIt(Settings(smtp.tls, true), Mail({"a@example.test"}));
  ASSERT_FALSE(st);
  EXPECT_TRUE(Has(st.error().Message(), "tls handshake with 127.0.0.1:")) << st.error().Message();
  EXPECT_TRUE(Has(st.error().Message(), "certificate verify failed")) << st.error().Message();

  options.caFile = smtp.ca;
  st = SendIt(Settings(smtp.othername, true), Mail({"a@example.test"}));
  ASSERT_FALSE(st);
  EXPECT_TRUE(Has(st.error().Message(), "IP address mismatch")) << st.error().Message();
}

TEST_F(SendTest, BadAddressesAndMissingRecipientsFailBeforeAnyConnection) {
  FakeSmtp peer([](FakeSmtpSession& s) { s.Drain(); });
  auto settings = Settings(peer.Port(), false);
  auto reply = Mail({"a@example.test"});
  reply.Msg.ReplyTo = {"a@b.ru\r\nBcc: x@y.ru"};
  auto to = Mail({"a@example.test\nRCPT TO:<x@y.ru>"});
  auto from = Mail({"a@example.test"});
  from.Msg.From += std::string("\0", 1);
  auto parameters = Mail({"a@example.test", "evil@attacker.test> NOTIFY=SUCCESS ORCPT=rfc822;x"});
  auto twoInOne = Mail({"a@example.test"});
  twoInOne.Msg.Cc = {"a>, <b"};
  auto nobody = Mail({});
  struct Case {
    MailData mail;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {reply, "адрес \"a@b.ru\\r\\nBcc: x@y.ru\" содержит перевод строки или NUL"},
           {to, "адрес \"a@example.test\\nRCPT TO:<x@y.ru>\" содержит перевод строки или NUL"},
           {from, "адрес \"" + from.Msg.From.substr(0, from.Msg.From.size() - 1) + "\\x00\" содержит перевод строки или NUL"},
           {parameters,
            "адрес \"evil@attacker.test> NOTIFY=SUCCESS ORCPT=rfc822;x\" не является адресом электронной почты"},
           {twoInOne, "адрес \"a>, <b\" не является адресом электронной почты"},
           {nobody, "smtp: no recipient address"},
       }) {
    auto st = SendIt(settings, c.mail);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.error);
  }
  EXPECT_EQ(peer.Connections(), 0);
}

TEST_F(SendTest, SilentAndMisbehavingServers) {
  {
    // The silent peer is waited for 200 ms; those that answer later get time enough.
    options.replyTimeout = options.connectTimeout = 200ms;
    FakeSmtp silent([](FakeSmtpSession& s) { s.Drain(); });
    auto st = SendIt(Settings(silent.Port(), false), Mail({"a@example.test"}));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "greeting: i/o timeout");
    auto tls = SendIt(Settings(silent.Port(), true), Mail({"a@example.test"}));
    ASSERT_FALSE(tls);
    EXPECT_TRUE(Has(tls.error().Message(), "tls handshake with 127.0.0.1:")) << tls.error().Message();
    EXPECT_TRUE(Has(tls.error().Message(), "i/o timeout")) << tls.error().Message();
    options.replyTimeout = 10s;
    options.connectTimeout = 30s;
  }
  {
    FakeSmtp injecting([](FakeSmtpSession& s) {
      s.Send("220 fake ESMTP\r\n");
      if (!s.ReadLine()) return;
      s.Send("250-fake\r\n250 STARTTLS\r\n");
      if (!s.ReadLine()) return;
      s.Send("220 go ahead\r\n250 smuggled\r\n");  // one write: both lines arrive together
      s.Drain();
    });
    auto st = SendIt(Settings(injecting.Port(), false), Mail({"a@example.test"}));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "STARTTLS: the server sent data before the TLS handshake");
  }
  {
    FakeSmtp old([](FakeSmtpSession& s) {
      s.Send("220 old\r\n");
      if (!s.ReadLine()) return;
      s.Send("502 5.5.1 command not implemented\r\n");
      if (!s.ReadLine()) return;
      s.Send("250 old\r\n");
      s.Drain();
    });
    auto st = SendIt(Settings(old.Port(), false), Mail({"a@example.test"}));
    ASSERT_FALSE(st);
    EXPECT_TRUE(Has(st.error().Message(), "no STARTTLS")) << st.error().Message();
    EXPECT_EQ(old.Received(), (std::vector<std::string>{"EHLO localhost", "HELO localhost"}));
  }
  {
    FakeSmtp endless([](FakeSmtpSession& s) {
      s.Send("220-" + std::string(70 * 1024, 'x') + "\r\n220 end\r\n");
      s.Drain();
    });
    auto st = SendIt(Settings(endless.Port(), false), Mail({"a@example.test"}));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "greeting: reply longer than 64 KiB");
  }
  auto refused = SendIt(Settings(testing::ClosedPort(), false), Mail({"a@example.test"}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Has(refused.error().Message(), "connect: connection refused")) << refused.error().Message();
}

}  // namespace
}  // namespace tarvik::postman
