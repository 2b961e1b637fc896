/*
 * Takes one mail from its record to the SMTP server. Addresses, recipients and port are checked
 * first, then attachments are loaded and the message is built, and only then is a connection
 * opened; the first failure ends the work. Loading and the dialogue block, so both go through
 * fiber::RunBlocking. The stop token is looked at just before the dialogue and then handed to the
 * client, which watches it from there.
 */
#include "internal/server/postman/send.h"

#include "internal/server/postman/attachments.h"
#include "internal/server/postman/mailbox.h"
#include "internal/server/postman/message.h"
#include "internal/server/postman/mime_parts.h"
#include "internal/server/postman/smtp_client.h"
#include "pkg/fiber/blocking.h"
#include "pkg/global/uuid.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/netclient/tls_trust.h"

namespace tarvik::postman {
namespace {

using global::Error;
using global::Status;

constexpr int64_t kImplicitTlsPort = 465;

Status CheckAddress(const std::string& address) {
  // The length 3 is needed: without it the view would end before the NUL and that character would
  // not be searched for.
  if (address.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return Error("адрес " + gofmt::Quote(address) + " содержит перевод строки или NUL");
  if (!IsMailbox(address)) return Error("адрес " + gofmt::Quote(address) + " не является адресом электронной почты");
  return {};
}

Status CheckList(const std::vector<std::string>& list) {
  for (const auto& a : list) {
    if (auto st = CheckAddress(a); !st) return st;
  }
  return {};
}

// The envelope recipients in the order To, Cc, Bcc. Duplicates stay, so an address in both To and
// Cc gets two RCPT commands.
std::vector<std::string> Recipients(const MailMessage& m) {
  std::vector<std::string> all;
  if (m.To) all = *m.To;
  all.insert(all.end(), m.Cc.begin(), m.Cc.end());
  all.insert(all.end(), m.Bcc.begin(), m.Bcc.end());
  return all;
}

Status Dialogue(const logging::EntryBuilder& entry, const SMTPSettings& settings, const MailData& mail,
                const std::vector<std::string>& recipients, const std::string& message, const SendOptions& options) {
  auto trust = netclient::NewTlsTrust(options.caFile);
  if (!trust) return trust.error();
  // The narrowing cast relies on Send having limited the port to 1..65535. Port 465 turns on TLS
  // from the first byte even when IsTLS is false.
  SmtpEndpoint endpoint{settings.ServerAddress, static_cast<uint16_t>(settings.ServerPort),
                        settings.IsTLS || settings.ServerPort == kImplicitTlsPort};
  SmtpTimeouts timeouts{options.connectTimeout, options.replyTimeout, options.dataEndTimeout, options.writeTimeout};

  entry.Debug("Establish TLS connection");
  auto client = SmtpClient::Connect(endpoint, *trust, timeouts, options.stop);
  if (!client) return client.error();
  auto& c = **client;
  entry.Debug("Create new email client");
  if (auto st = c.Hello(); !st) return st;
  entry.Debug("Setup authenticate credential");
  if (settings.AuthMethod == kAuthPlainText) {
    if (auto st = c.Auth(settings.UserName, settings.Password); !st) return st;
  }
  entry.Debug("Start write mail content");
  entry.Debug("Set \"FROM\"");
  if (auto st = c.Mail(mail.Msg.From); !st) return st;
  entry.Debug("Set \"TO(s)\"");
  for (const auto& to : recipients) {
    entry.Debug("Sending to: " + to);
    // One refused recipient fails the whole mail; DATA has not been sent yet, so the accepted
    // recipients get nothing either.
    if (auto st = c.Rcpt(to); !st) return st;
  }
  entry.Debug("Write content into client writter I/O");
  if (auto st = c.Data(message); !st) return st;
  // The server has accepted the mail by now, so the outcome of QUIT does not change the result.
  c.Quit();
  return {};
}

}  // namespace

// An absent or empty To passes here; Send decides afterwards whether the mail has a recipient at
// all.
Status CheckAddresses(const MailData& mail) {
  const auto& m = mail.Msg;
  if (auto st = CheckAddress(m.From); !st) return st;
  for (const auto* list : {&m.Cc, &m.Bcc, &m.ReplyTo}) {
    if (auto st = CheckList(*list); !st) return st;
  }
  if (m.To) return CheckList(*m.To);
  return {};
}

Status Send(std::string_view databaseId, const logging::EntryBuilder& entry, const settings::Config& config,
            const SMTPSettings& settings, const MailData& mail, const SendOptions& options) {
  if (auto st = CheckAddresses(mail); !st) return st;
  const auto recipients = Recipients(mail.Msg);
  // The three lists count together: an empty To with one Cc address is sent.
  if (recipients.empty()) return Error("smtp: no recipient address");
  // Checked on the 64-bit value, before the cast in Dialogue, where 65537 would become port 1.
  if (settings.ServerPort < 1 || settings.ServerPort > 65535) {
    return Error("smtp: invalid port " + std::to_string(settings.ServerPort));
  }

  // The whole message first: a mail that cannot be built never opens a dialogue.
  std::vector<Attachment> attachments;
  if (!mail.Msg.Files.empty()) {
    auto loaded = fiber::RunBlocking([&] { return LoadAttachments(databaseId, config, mail.Msg.Files); });
    if (!loaded) return loaded.error();
    attachments = std::move(*loaded);
  }
  // Date, boundary and message id are drawn once per mail; setting the three options makes these
  // parts repeatable.
  MessageSources sources{options.clock ? options.clock() : std::chrono::system_clock::now(),
                         options.boundary ? options.boundary() : generateDelimiter(),
                         options.messageId ? options.messageId() : global::NewUUID()};
  const std::string message =
      BuildMessage(mail.Msg, attachments, sources, [&](std::string_view line) { entry.Debug(std::string(line)); });

  // Catches a stop that came during loading or building, before a connection is opened.
  if (options.stop.stop_requested()) return Error("smtp: the server is stopping; the mail is not sent");
  if (auto st = fiber::RunBlocking([&] { return Dialogue(entry, settings, mail, recipients, message, options); }); !st) {
    return st;
  }
  entry.Debug("Done.");
  return {};
}

}  // namespace tarvik::postman
