#pragma once
// Sending one mail: the addresses checked, the whole MIME message built (attachments read from
// the database's file store), then one SMTP dialogue over TLS. Nothing is retried.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/server/postman/records.h"
#include "pkg/global/error.h"
#include "pkg/logging/logging.h"
#include "pkg/settings/config.h"

namespace tarvik::postman {

struct SendOptions {
  // TCP connect and each TLS handshake.
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(30);
  // Each reply of the server but the last.
  std::chrono::milliseconds replyTimeout = std::chrono::minutes(5);
  // The reply to the final "." (the server may scan the message first).
  std::chrono::milliseconds dataEndTimeout = std::chrono::minutes(10);
  // Each write.
  std::chrono::milliseconds writeTimeout = std::chrono::minutes(5);
  // A PEM file of certificates trusted beside the system's (tests); empty: none.
  std::string caFile;
  // The Date header; empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> clock;
  // How long a mail task holds its worker after its mail, so each worker spaces out its mails,
  // and how it waits (tests record the wait instead).
  std::chrono::milliseconds spacing = std::chrono::seconds(2);
  std::function<void(std::chrono::milliseconds)> sleep;
  // The MIME boundary and the local part of the Message-ID; empty: generateDelimiter and a new UUID.
  std::function<std::string()> boundary;
  std::function<std::string()> messageId;
  // Cancels the sending (the server stops): a dialogue under way is cut off, its connection
  // closed, and a mail not yet begun is not sent; either fails.
  std::stop_token stop;
};

// Refuses an address of the mail (sender, recipients, reply addresses) that is no bare mailbox
// (mailbox.h), CR, LF or NUL first: it could end an SMTP command or a header line and start
// another, or add parameters or recipients to them.
global::Status CheckAddresses(const MailData& mail);

// databaseId and config serve only the attachments; entry receives the debug lines of the steps
// (never the credentials). The first failure is returned.
global::Status Send(std::string_view databaseId, const logging::EntryBuilder& entry, const settings::Config& config,
                    const SMTPSettings& settings, const MailData& mail, const SendOptions& options = {});

}  // namespace tarvik::postman
