/*
 * Stands in for the whole program in server tests. It supplies the configuration, a token object
 * with a fresh RSA key and either the real middlewares or ones that let each request through, as
 * the constructor is told. Broadcasts and maintenance notices are not sent but stored under one
 * mutex for the test to read, while messages to agents go to apps_socket when there is one.
 */
#include "tests/support/fake_program.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <spdlog/spdlog.h>

#include <stdexcept>

#include "internal/server/middleware/auth.h"
#include "internal/server/wsapps/apps_socket.h"
#include "internal/server/models/ws_messages.h"
#include "pkg/global/json.h"
#include "pkg/httpserver/context.h"

namespace tarvik::testing {
namespace {

struct KeyPair {
  std::string priv;
  std::string pub;
};

const KeyPair& Keys() {
  // Making an RSA key is slow, so the pair is made on first use and shared by the whole process.
  // C++ runs this initializer once, even when several threads arrive together.
  static const KeyPair keys = [] {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key) throw std::runtime_error("cannot make an RSA key");
    auto toText = [](BIO* b) {
      char* data = nullptr;
      // data points into the BIO's own memory, so the text has to be copied before the BIO is
      // freed.
      long n = BIO_get_mem_data(b, &data);
      std::string s(data, static_cast<size_t>(n));
      BIO_free(b);
      return s;
    };
    BIO* priv = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO* pub = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(pub, key);
    KeyPair k{toText(priv), toText(pub)};
    EVP_PKEY_free(key);
    return k;
  }();
  return keys;
}

httpserver::Handler PassThrough(const char* name) {
  // Without Next the chain would end here and the route's handler would not run.
  return httpserver::Named(name, [](httpserver::Context& c) { c.Next(); });
}

}  // namespace

const std::string& TestPrivateKeyPem() { return Keys().priv; }
const std::string& TestPublicKeyPem() { return Keys().pub; }

FakeProgram::FakeProgram(std::shared_ptr<settings::Config> config, bool realMiddlewares, tukan::Clock clock)
    : config_(std::move(config)), real_(realMiddlewares) {
  auto t = tukan::NewTukan(TestPrivateKeyPem(), TestPublicKeyPem(), std::move(clock));
  // A constructor cannot return an error, so a failure to set up the tokens is thrown.
  if (!t) throw std::runtime_error(t.error().Message());
  tukan_ = std::make_unique<tukan::Tukan>(std::move(*t));
  structured_log.AddHook(lines);
}

std::shared_ptr<spdlog::logger> FakeProgram::Logger() const { return spdlog::default_logger(); }

httpserver::Handler FakeProgram::RequiresAuth() const {
  return real_ ? middleware::RequiresAuth(*config_, *tukan_) : PassThrough("RequiresAuth");
}

httpserver::Handler FakeProgram::NoMaint() const {
  if (!real_) return PassThrough("NoMaint");
  // The lambda keeps this, so the handler must not be used after the FakeProgram is gone.
  return middleware::NoMaint(*config_, [this](std::stop_token s, std::string_view id) { return GetMaintState(s, id); });
}

httpserver::Handler FakeProgram::RequiresAdminPerms() const {
  return real_ ? middleware::RequiresAdminPerms() : PassThrough("RequiresAdminPerms");
}

void FakeProgram::BroadcastToUsers(const common::UsersFilter& filter, std::string json) const {
  std::lock_guard lock(broadcasts_mu_);
  broadcasts_.push_back({filter, std::move(json)});
}

std::vector<FakeProgram::Broadcast> FakeProgram::Broadcasts() const {
  std::lock_guard lock(broadcasts_mu_);
  return broadcasts_;
}

void FakeProgram::ClearBroadcasts() {
  std::lock_guard lock(broadcasts_mu_);
  broadcasts_.clear();
  // Both lists go together, so a test that needs the maintenance notices has to read them before
  // clearing the broadcasts.
  maintenance_.clear();
}

void FakeProgram::BroadcastMaintenance(std::string_view database_id, std::string_view cmd,
                                       const common::MaintState& state) const {
  auto json = global::ToJson(models::ToJsonValue(models::WSMaintMessage{std::string(cmd), state}));
  std::lock_guard lock(broadcasts_mu_);
  // If the message cannot be turned into JSON, the notice is still recorded, with an empty text.
  maintenance_.push_back({std::string(database_id), json ? *json : std::string()});
}

std::vector<FakeProgram::MaintenanceNotice> FakeProgram::MaintenanceNotices() const {
  std::lock_guard lock(broadcasts_mu_);
  return maintenance_;
}

global::Status FakeProgram::SendToAgent(std::string_view db, std::string_view key, const std::string& text) const {
  // Without a socket, sending is an error, whereas AgentConnected answers the same state with a
  // plain false.
  if (!apps_socket) return global::Error("no agents");
  return apps_socket->SendToAgent(db, key, text);
}

global::Expected<bool> FakeProgram::AgentConnected(std::stop_token, std::string_view db, std::string_view key) const {
  return apps_socket && apps_socket->Holds(db, key);
}

}  // namespace tarvik::testing
