/*
 * Speaks the client side of SMTP over one blocking connection. The calls go in a fixed order:
 * Connect, Hello, Auth if wanted, Mail, Rcpt per recipient, Data, Quit. They share the stream, the
 * bytes read but not yet taken, and the extensions from the last EHLO, which decide whether
 * STARTTLS and AUTH are possible and which parameters MAIL carries. A command is written as one
 * line and its reply read whole before the next step.
 */
#include "internal/server/postman/smtp_client.h"

#include <vector>

#include "pkg/global/base64.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/global/utf8.h"
#include "pkg/netclient/blocking_stream.h"

namespace tarvik::postman {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using global::Error;
using global::Status;

constexpr std::string_view kClientName = "localhost";

struct Reply {
  // 0 means that no line has been taken yet; Read uses this to accept the first code and then hold
  // later lines to it.
  int code = 0;
  std::vector<std::string> lines;
  // "250 first line\nsecond line", as the server wrote it.
  std::string Text() const {
    std::string t = std::to_string(code);
    for (size_t i = 0; i < lines.size(); ++i) {
      t += i == 0 ? " " : "\n";
      t += lines[i];
    }
    return t;
  }
};

std::string Cause(const beast::error_code& ec) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return "connection closed by the server";
  // async_read_until reports not_found when the buffer reaches its size limit without a newline.
  if (ec == asio::error::not_found) return "reply longer than 64 KiB";
  return netclient::Reason(ec);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

struct SmtpClient::Impl {
  // port is made from the endpoint member, so endpoint must stay declared before port.
  Impl(SmtpEndpoint e, std::shared_ptr<const netclient::TlsTrust> tr, SmtpTimeouts to, std::stop_token stop)
      : endpoint(std::move(e)), trust(std::move(tr)), timeouts(to), port(std::to_string(endpoint.port)),
        conn(std::move(stop)) {}

  // step is the name used in errors and data is what goes out; they are separate so that an error
  // need not show the data.
  Status Write(std::string_view step, std::string_view data) {
    conn.stream.expires_after(timeouts.write);
    auto ec = conn.OnStream([&](auto& st) {
      return conn.Await([&](auto h) { asio::async_write(st, asio::buffer(data.data(), data.size()), std::move(h)); });
    });
    if (ec) return Error(std::string(step) + ": " + Cause(ec));
    return {};
  }

  // One reply, its continuation lines included.
  global::Expected<Reply> Read(std::string_view step, std::chrono::milliseconds timeout) {
    Reply reply;
    size_t taken = 0;
    for (;;) {
      // The limit covers the whole reply: with 60000 bytes of earlier lines taken, 5536 remain for
      // the next. A buffer that is already full without a newline fails here instead of being read
      // further.
      if (in.find('\n') == std::string::npos && in.size() >= kReplyLimit - taken) {
        return Error(std::string(step) + ": reply longer than 64 KiB");
      }
      conn.stream.expires_after(timeout);
      auto buffer = asio::dynamic_buffer(in, kReplyLimit - taken);
      auto ec = conn.OnStream([&](auto& st) {
        return conn.Await([&](auto h) { asio::async_read_until(st, buffer, '\n', std::move(h)); });
      });
      if (ec) return Error(std::string(step) + ": " + Cause(ec));
      // The read may have brought in more than one line; what follows the newline stays in the
      // buffer for the next round or the next reply.
      size_t end = in.find('\n');
      std::string line = in.substr(0, end);
      in.erase(0, end + 1);
      taken += end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A line is three digits, then its end, a space or a hyphen. "250-SIZE" announces another
      // line, while "250 OK" and a bare "250" end the reply.
      bool well = line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
                  (line.size() == 3 || line[3] == ' ' || line[3] == '-');
      int code = well ? std::stoi(line.substr(0, 3)) : 0;
      // The lines of one reply must share one code, so a "250-" line followed by "550 no" is
      // malformed.
      if (!well || (reply.code != 0 && code != reply.code)) {
        return Error(std::string(step) + ": malformed reply " + gofmt::Quote(line));
      }
      reply.code = code;
      reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
      if (line.size() == 3 || line[3] == ' ') return reply;
    }
  }

  // Sends the line and reads its reply; a reply other than one of want is the error.
  global::Expected<Reply> Command(std::string_view step, std::string_view line, std::initializer_list<int> want,
                                  std::chrono::milliseconds timeout) {
    if (auto st = Write(step, std::string(line) + "\r\n"); !st) return st.error();
    auto reply = Read(step, timeout);
    if (!reply) return reply.error();
    for (int w : want) {
      if (reply->code == w) return reply;
    }
    return Error(std::string(step) + ": " + reply->Text());
  }

  Status Ehlo() {
    const std::string ehlo = "EHLO " + std::string(kClientName);
    if (auto st = Write(ehlo, ehlo + "\r\n"); !st) return st;
    auto reply = Read(ehlo, timeouts.reply);
    if (!reply) return reply.error();
    // What an earlier EHLO offered must not survive into a new session state. After a fall back to
    // HELO the map stays empty, so Auth then fails.
    extensions.clear();
    if (reply->code == 250) {
      // The first line is the server's greeting text, so extensions start at the second.
      for (size_t i = 1; i < reply->lines.size(); ++i) {
        const std::string& l = reply->lines[i];
        size_t sp = l.find(' ');
        // "auth PLAIN LOGIN" is stored as "AUTH" with "PLAIN LOGIN". A line without a space is
        // taken whole as the keyword, with empty parameters.
        std::string key = global::ToUpperUtf8(l.substr(0, sp));
        extensions[key] = sp == std::string::npos ? std::string() : l.substr(sp + 1);
      }
      return {};
    }
    const std::string helo = "HELO " + std::string(kClientName);
    auto r = Command(helo, helo, {250}, timeouts.reply);
    if (!r) return r.error();
    return {};
  }

  SmtpEndpoint endpoint;
  std::shared_ptr<const netclient::TlsTrust> trust;
  SmtpTimeouts timeouts;
  std::string port;
  std::string in;  // read and not yet taken
  std::map<std::string, std::string> extensions;
  netclient::BlockingStream conn;  // last: closed first
};

SmtpClient::SmtpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, as std::unique_ptr needs for deleting it.
SmtpClient::~SmtpClient() = default;

// Opens the connection without reading the greeting; that is left to Hello. The connect limit
// applies to the dial and to the handshake separately.
global::Expected<std::unique_ptr<SmtpClient>> SmtpClient::Connect(const SmtpEndpoint& endpoint,
                                                                  std::shared_ptr<const netclient::TlsTrust> trust,
                                                                  const SmtpTimeouts& timeouts, std::stop_token stop) {
  auto impl = std::make_unique<Impl>(endpoint, std::move(trust), timeouts, std::move(stop));
  auto& s = *impl;
  if (auto st = s.conn.Dial(endpoint.host, s.port, timeouts.connect); !st) return st.error();
  if (endpoint.implicitTls) {
    if (auto st = s.conn.Handshake(*s.trust, endpoint.host, s.port, timeouts.connect); !st) return st.error();
  }
  return std::unique_ptr<SmtpClient>(new SmtpClient(std::move(impl)));
}

// The greeting comes before anything is sent. With TLS already up, one EHLO is enough.
Status SmtpClient::Hello() {
  auto& s = *impl_;
  auto greeting = s.Read("greeting", s.timeouts.reply);
  if (!greeting) return greeting.error();
  if (greeting->code != 220) return Error("greeting: " + greeting->Text());
  if (auto st = s.Ehlo(); !st) return st;
  if (s.conn.tls) return {};
  if (!s.extensions.contains("STARTTLS")) {
    return Error("smtp: " + s.endpoint.host + ":" + s.port + " offers no STARTTLS; mail is never sent unencrypted");
  }
  auto r = s.Command("STARTTLS", "STARTTLS", {220}, s.timeouts.reply);
  if (!r) return r.error();
  // Whatever came with the reply was written before the handshake, by the server or by someone
  // in between, and must not be read as if it came over TLS.
  if (!s.in.empty()) return Error("STARTTLS: the server sent data before the TLS handshake");
  if (auto st = s.conn.Handshake(*s.trust, s.endpoint.host, s.port, s.timeouts.connect); !st) return st;
  // The extensions are asked for again because those received before TLS could have been altered,
  // and servers often offer AUTH only once encrypted.
  return s.Ehlo();
}

Status SmtpClient::Auth(std::string_view user, std::string_view password) {
  auto& s = *impl_;
  if (!s.extensions.contains("AUTH")) return Error("smtp: server doesn't support AUTH");
  // The parts are separated by NUL, the first being empty: user "a" with password "b" is encoded
  // as "AGEAYg==". The NUL is appended as a char, since the literal "\0" would append nothing.
  std::string credentials;
  credentials += '\0';
  credentials += user;
  credentials += '\0';
  credentials += password;
  // The step name leaves out the credentials, so an error does not show them.
  auto r = s.Command("AUTH PLAIN", "AUTH PLAIN " + global::Base64Encode(credentials), {235}, s.timeouts.reply);
  if (!r) return r.error();
  return {};
}

// The address goes between the brackets as it stands, so the caller must have checked it; Send
// does so through CheckAddresses.
Status SmtpClient::Mail(std::string_view from) {
  auto& s = *impl_;
  const std::string step = "MAIL FROM:<" + std::string(from) + ">";
  std::string line = step;
  if (s.extensions.contains("8BITMIME")) line += " BODY=8BITMIME";
  if (s.extensions.contains("SMTPUTF8")) line += " SMTPUTF8";
  auto r = s.Command(step, line, {250}, s.timeouts.reply);
  if (!r) return r.error();
  return {};
}

Status SmtpClient::Rcpt(std::string_view to) {
  auto& s = *impl_;
  const std::string step = "RCPT TO:<" + std::string(to) + ">";
  // 251 also counts as accepted: the server will forward the mail for a user who is not local.
  auto r = s.Command(step, step, {250, 251}, s.timeouts.reply);
  if (!r) return r.error();
  return {};
}

Status SmtpClient::Data(std::string_view message) {
  auto& s = *impl_;
  if (auto r = s.Command("DATA", "DATA", {354}, s.timeouts.reply); !r) return r.error();
  // The closing dot is part of this write, so the reply read next is the verdict on the message,
  // with its own longer limit.
  if (auto st = s.Write("DATA", DotStuff(message)); !st) return st;
  auto reply = s.Read("end of DATA", s.timeouts.dataEnd);
  if (!reply) return reply.error();
  if (reply->code != 250) return Error("end of DATA: " + reply->Text());
  return {};
}

void SmtpClient::Quit() {
  auto& s = *impl_;
  if (s.Write("QUIT", "QUIT\r\n")) (void)s.Read("QUIT", s.timeouts.reply);
}

const std::map<std::string, std::string>& SmtpClient::Extensions() const { return impl_->extensions; }

// ".a\nb" becomes "..a\r\nb\r\n.\r\n": the dot is doubled, the lone LF gets its CR, and the
// missing last line end is added.
std::string DotStuff(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  bool lineStart = true;
  char prev = 0;
  for (char c : message) {
    if (lineStart && c == '.') out += '.';
    if (c == '\n' && prev != '\r') out += '\r';
    out += c;
    lineStart = c == '\n';
    prev = c;
  }
  // An empty message gets no extra line end and yields just the closing dot line.
  if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
  out += ".\r\n";
  return out;
}

}  // namespace tarvik::postman
