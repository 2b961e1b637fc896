#pragma once
// The SMTP stand-in the test script starts (scripts/standins/smtp_server.py on 127.0.0.1): its
// listeners, certificate authority and account, and the mails it saved.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/global/base64.h"

namespace tarvik::testing {

struct SmtpStandIn {
  int tls = 0;        // TLS from the first byte, AUTH
  int starttls = 0;   // STARTTLS required, AUTH after it
  int plain = 0;      // no STARTTLS offered
  int noauth = 0;     // TLS from the first byte, no AUTH
  int othername = 0;  // TLS with a certificate for other.test only
  std::string ca, mailDir, user, password;
};

// Fails the calling test when the script did not start the stand-in.
inline std::optional<SmtpStandIn> GetSmtpStandIn() {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  auto port = [&](const char* name) { return std::atoi(env(name).c_str()); };
  SmtpStandIn s{port("TARVIK_TEST_SMTP_TLS_PORT"),      port("TARVIK_TEST_SMTP_STARTTLS_PORT"),
                port("TARVIK_TEST_SMTP_PLAIN_PORT"),    port("TARVIK_TEST_SMTP_NOAUTH_PORT"),
                port("TARVIK_TEST_SMTP_OTHERNAME_PORT"), env("TARVIK_TEST_SMTP_CA"),
                env("TARVIK_TEST_SMTP_MAIL_DIR"),       env("TARVIK_TEST_SMTP_USER"),
                env("TARVIK_TEST_SMTP_PASSWORD")};
  if (s.tls == 0 || s.mailDir.empty()) {
    ADD_FAILURE() << "TARVIK_TEST_SMTP_* are not set: run the tests through scripts/test.sh (make test)";
    return std::nullopt;
  }
  return s;
}

struct DeliveredMail {
  std::string listener;
  std::string mailFrom;
  std::vector<std::string> mailOptions;
  std::vector<std::string> rcptTos;
  std::optional<std::string> login;
  std::string raw;  // the message as received
};

inline std::string ReadWholeFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The saved mails whose envelope sender is sender, oldest first. Tests use senders of their own,
// so the suites that share the stand-in never see each other's mails.
inline std::vector<DeliveredMail> MailsFrom(const SmtpStandIn& s, const std::string& sender) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(s.mailDir)) {
    if (e.path().extension() == ".json") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<DeliveredMail> out;
  for (const auto& f : files) {
    auto v = boost::json::parse(ReadWholeFile(f)).as_object();
    if (v.at("mail_from").as_string() != sender) continue;
    DeliveredMail m;
    m.listener = std::string(v.at("listener").as_string());
    m.mailFrom = sender;
    for (const auto& o : v.at("mail_options").as_array()) m.mailOptions.emplace_back(o.as_string());
    for (const auto& r : v.at("rcpt_tos").as_array()) m.rcptTos.emplace_back(r.as_string());
    if (v.at("login").is_string()) m.login = std::string(v.at("login").as_string());
    m.raw = ReadWholeFile(f.parent_path() / std::string(v.at("eml").as_string()));
    out.push_back(std::move(m));
  }
  return out;
}

// The Subject header of a message, its encoded words decoded and joined.
inline std::string DecodedSubject(const std::string& raw) {
  size_t start = raw.rfind("Subject: ", 0) == 0 ? 0 : raw.find("\r\nSubject: ");
  if (start == std::string::npos) return "";
  start = raw.find(' ', start) + 1;
  std::string value;
  for (size_t end; (end = raw.find("\r\n", start)) != std::string::npos; start = end + 2) {
    value += raw.substr(start, end - start);
    if (end + 2 >= raw.size() || (raw[end + 2] != ' ' && raw[end + 2] != '\t')) break;
  }
  std::istringstream words(value);
  std::string out;
  for (std::string w; words >> w;) {
    if (w.rfind("=?UTF-8?B?", 0) != 0 || w.size() < 12) return value;  // not encoded
    out += global::Base64Decode(w.substr(10, w.size() - 12)).value();
  }
  return out;
}

// The text of a message's plain-text part, Base64 decoded when it was so sent.
inline std::string DecodedBody(const std::string& raw) {
  size_t type = raw.find("Content-Type: text/plain");
  if (type == std::string::npos) return "";
  size_t encoding = raw.find("Content-Transfer-Encoding: ", type);
  size_t start = raw.find("\r\n\r\n", type) + 4;
  std::string part = raw.substr(start, raw.find("\r\n--", start) - start);
  if (raw.compare(encoding + 27, 6, "base64") != 0) {
    if (part.size() >= 2 && part.compare(part.size() - 2, 2, "\r\n") == 0) part.resize(part.size() - 2);
    return part;
  }
  std::string joined;
  for (char ch : part)
    if (ch != '\r' && ch != '\n') joined += ch;
  return global::Base64Decode(joined).value();
}

// How many AUTH commands a listener has been sent, by every test so far.
inline int AuthAttempts(const SmtpStandIn& s, const std::string& listener) {
  std::istringstream log(ReadWholeFile(std::filesystem::path(s.mailDir) / "auth.log"));
  int n = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind(listener + " ", 0) == 0) ++n;
  }
  return n;
}

}  // namespace tarvik::testing
