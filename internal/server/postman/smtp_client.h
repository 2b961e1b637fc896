#pragma once
// Our SMTP client: one blocking dialogue over TLS (from the first byte, or after STARTTLS, which
// is then required), every step bounded by its time-out. Errors name the step and carry the
// server's reply ("RCPT TO:<a@b.ru>: 550 5.1.1 no such user") or the cause.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "pkg/global/error.h"
#include "pkg/netclient/tls_trust.h"

namespace tarvik::postman {

struct SmtpTimeouts {
  std::chrono::milliseconds connect;  // TCP connect and each TLS handshake
  std::chrono::milliseconds reply;    // each reply
  std::chrono::milliseconds dataEnd;  // the reply to the final "."
  std::chrono::milliseconds write;    // each write
};

struct SmtpEndpoint {
  std::string host;  // also the TLS name checked
  uint16_t port = 0;
  bool implicitTls = false;  // TLS from the first byte; otherwise STARTTLS
};

// The longest reply taken, continuation lines included.
inline constexpr size_t kReplyLimit = 64 * 1024;

class SmtpClient {
public:
  ~SmtpClient();

  // Connects, with the TLS handshake at once when the endpoint says so. A stop cancels the step
  // that runs then and fails every later one ("context canceled").
  static global::Expected<std::unique_ptr<SmtpClient>> Connect(const SmtpEndpoint& endpoint,
                                                               std::shared_ptr<const netclient::TlsTrust> trust,
                                                               const SmtpTimeouts& timeouts, std::stop_token stop = {});
  // The greeting, "EHLO localhost" (HELO when refused) and, without TLS yet, STARTTLS and EHLO
  // again; a server that offers no STARTTLS is refused.
  global::Status Hello();
  // AUTH PLAIN with an empty authorisation identity.
  global::Status Auth(std::string_view user, std::string_view password);
  // MAIL FROM, with BODY=8BITMIME and SMTPUTF8 where the server offers them.
  global::Status Mail(std::string_view from);
  global::Status Rcpt(std::string_view to);
  // DATA, the message with lone LF written as CRLF and leading dots doubled, the final ".".
  global::Status Data(std::string_view message);
  // QUIT; its reply is not looked at.
  void Quit();

  // Keyword (upper case) to parameters, from the last EHLO.
  const std::map<std::string, std::string>& Extensions() const;

  struct Impl;

private:
  explicit SmtpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// SMTP transparency: lone LF becomes CRLF, a line starting with "." gets another, the text ends
// with CRLF and then ".\r\n".
std::string DotStuff(std::string_view message);

}  // namespace tarvik::postman
