#include "tests/support/fake_http.h"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "pkg/httpserver/context.h"

namespace tarvik::testing {

// The sizes are compared first because strncasecmp looks at a prefix only, and a string_view need
// not end in a zero byte. Unlike Header, this tells a missing header from an empty one.
bool Received::Has(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return true;
  }
  return false;
}

std::string Received::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return {};
}

TestCertificate::TestCertificate() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-cert-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
  // buffer.
  dir = ::mkdtemp(pattern.data());
  certFile = dir + "/cert.pem";
  keyFile = dir + "/key.pem";
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // The start lies a minute in the past, so a small difference between clocks does not make the
  // certificate not yet valid. It lasts one hour.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // Clients that connect to an IP address look for it in subjectAltName, and CA:TRUE lets the
  // certificate serve as its own trusted root. Each entry is split at the first '=', so the second
  // gives \"basicConstraints\" and \"critical,CA:TRUE\".
  for (const char* ext : {"subjectAltName=IP:127.0.0.1", "basicConstraints=critical,CA:TRUE"}) {
    std::string text(ext);
    size_t eq = text.find('=');
    X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, text.substr(0, eq).c_str(), text.substr(eq + 1).c_str());
    X509_add_ext(cert, e, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(e);
  }
  // The signature covers the names, dates and extensions, so signing has to come after all of
  // them.
  X509_sign(cert, key, EVP_sha256());
  FILE* c = std::fopen(certFile.c_str(), "w");
  PEM_write_X509(c, cert);
  std::fclose(c);
  FILE* k = std::fopen(keyFile.c_str(), "w");
  PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
}

TestCertificate::~TestCertificate() { std::filesystem::remove_all(dir); }

std::unique_ptr<httpserver::Server> ServeOnLoopback(const httpserver::Router& router, const TestCertificate* tls) {
  httpserver::ServerOptions o;
  // Port 0 lets the system pick a free port; callers ask the server for it after Listen.
  o.address = "127.0.0.1:0";
  if (tls) {
    o.tls = true;
    o.cert_file = tls->certFile;
    o.key_file = tls->keyFile;
  }
  auto s = std::make_unique<httpserver::Server>(router, o);
  if (auto st = s->Listen(); !st) throw std::runtime_error(st.error().Message());
  s->Start();
  return s;
}

Microservice::Microservice(Answer answer, const TestCertificate* tls) : answer_(std::move(answer)) {
  router_.Any("/*path", [this](httpserver::Context& c) {
    {
      // The request is recorded before it is answered, so a client that has its answer can count
      // on finding it in Requests. The lock ends before answer_ runs, or a slow answer would block
      // Requests and other calls.
      std::lock_guard lock(mu_);
      const auto& r = c.Raw();
      requests_.push_back({r.method, r.target, r.headers, r.body});
    }
    answer_(c);
  });
  server_ = ServeOnLoopback(router_, tls);
}

// Stops the server while the members its handler uses, such as answer_ and mu_, still exist.
Microservice::~Microservice() { server_->Stop(); }

std::vector<Received> Microservice::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

ScriptedService::ScriptedService(const TestCertificate* tls)
    : service_(std::make_unique<Microservice>([this](httpserver::Context& c) { Answer(c); }, tls)) {}

ScriptedService::~ScriptedService() {
  {
    // closing_ changes under the lock, so an answer about to stall cannot check it and then miss
    // the wake-up. The service goes last, after stalled answers have been woken and while mu_ and
    // cv_ are still there for them.
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  service_.reset();
}

void ScriptedService::Set(const std::string& path, Script script) {
  std::lock_guard lock(mu_);
  scripts_[path] = std::move(script);
}

void ScriptedService::Answer(httpserver::Context& c) {
  Script s;
  {
    std::unique_lock lock(mu_);
    // A path without a script keeps the defaults of Script. The script is copied, so a later Set
    // does not change an answer already under way.
    if (auto it = scripts_.find(c.Path()); it != scripts_.end()) s = it->second;
    // The wait gives up the mutex, so other paths are answered and Set works during a stall. When
    // the service closes, the wait ends early and the answer is still sent.
    if (s.stall.count() > 0) cv_.wait_for(lock, s.stall, [&] { return closing_; });
  }
  for (const auto& [name, value] : s.headers) c.SetHeader(name, value);
  c.Data(s.status, "application/json", s.body);
}

FakeProxy::FakeProxy(std::string body) : body_(std::move(body)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0)
    throw std::runtime_error("fake proxy: cannot listen");
  // The address was bound with port 0, so the port really given has to be read back.
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // The thread starts last, when the listener and port are ready. It serves one connection at a
  // time.
  acceptor_ = std::thread([this] {
    for (;;) {
      int client = ::accept(listener_, nullptr, nullptr);
      // accept fails once the destructor has shut the listener down, which ends the loop and lets
      // join return.
      if (client < 0) return;
      Serve(client);
      ::close(client);
    }
  });
}

FakeProxy::~FakeProxy() {
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  acceptor_.join();
}

// One request per connection, answered and closed.
void FakeProxy::Serve(int client) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    // A client that leaves before the blank line is neither recorded nor answered.
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  Seen seen;
  seen.requestLine = head.substr(0, head.find("\r\n"));
  // at stands on the line break before the next header, which starts two characters later. For
  // \"GET x HTTP/1.1\", \"A: b\" and a blank line, at goes 14, 20, 22 and stops there, because 22
  // + 2 is the whole size of 24.
  for (size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();) {
    size_t end = head.find("\r\n", at + 2);
    std::string line = head.substr(at + 2, end - at - 2);
    // 20 is the length of the name with its colon, so the value starts there, after optional
    // spaces.
    if (strncasecmp(line.c_str(), "Proxy-Authorization:", 20) == 0) {
      seen.proxyAuthorization = line.substr(20);
      while (!seen.proxyAuthorization.empty() && seen.proxyAuthorization.front() == ' ')
        seen.proxyAuthorization.erase(0, 1);
    }
    at = end;
  }
  {
    std::lock_guard lock(mu_);
    seen_.push_back(seen);
  }
  std::string answer = seen.requestLine.rfind("CONNECT ", 0) == 0
                           ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                           : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
  ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
}

std::vector<FakeProxy::Seen> FakeProxy::Requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

uint16_t ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The socket was bound but never put to listen, and is closed by now, so a connection to this
  // port is refused.
  return ntohs(a.sin_port);
}

void ClearProxyEnvironment() {
  // HTTP_PROXY in capitals is not in the list because libcurl reads that one only in small
  // letters.
  for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(v);
}

}  // namespace tarvik::testing
