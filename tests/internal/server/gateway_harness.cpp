#include "tests/internal/server/gateway_harness.h"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace tarvik::testing {
namespace {

std::unique_ptr<httpserver::Server> Serve(const httpserver::Router& router, const TestCertificate* tls = nullptr) {
  httpserver::ServerOptions o;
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

std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> InstallRecordingLogger(std::shared_ptr<spdlog::logger>& previous) {
  previous = spdlog::default_logger();
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000);
  sink->set_pattern("%l: %v");
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("gateway-test", sink));
  return sink;
}

}  // namespace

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
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-gateway-XXXXXX").string();
  dir = ::mkdtemp(pattern.data());
  certFile = dir + "/cert.pem";
  keyFile = dir + "/key.pem";
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (const char* ext : {"subjectAltName=IP:127.0.0.1", "basicConstraints=critical,CA:TRUE"}) {
    std::string text(ext);
    size_t eq = text.find('=');
    X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, text.substr(0, eq).c_str(), text.substr(eq + 1).c_str());
    X509_add_ext(cert, e, -1);
    X509_EXTENSION_free(e);
  }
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

Microservice::Microservice(Answer answer, const TestCertificate* tls) : answer_(std::move(answer)) {
  router_.Any("/*path", [this](httpserver::Context& c) {
    {
      std::lock_guard lock(mu_);
      const auto& r = c.Raw();
      requests_.push_back({r.method, r.target, r.headers, r.body});
    }
    answer_(c);
  });
  server_ = Serve(router_, tls);
}

Microservice::~Microservice() { server_->Stop(); }

std::vector<Received> Microservice::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

Gateway::Gateway(std::shared_ptr<settings::Config> config, server::GatewayOptions options)
    : sink_(InstallRecordingLogger(previous_)), program_(std::move(config), true) {
  server::RegisterGateway(router_, program_, std::move(options));
  server_ = Serve(router_);
}

Gateway::~Gateway() {
  server_->Stop();
  spdlog::set_default_logger(previous_);
}

std::vector<std::string> Gateway::Logs() const {
  auto lines = sink_->last_formatted();
  for (auto& l : lines) {
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
  }
  return lines;
}

int ConnectTo(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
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
  return ntohs(a.sin_port);
}

}  // namespace tarvik::testing
