#pragma once
// An IProgram for handler tests: a configuration, the validator, a token service with a test key
// pair, maintenance state scripted by the test, and middlewares that are either the real ones or
// named pass-throughs (for tests of the route tables); web-client notices and the structured
// logger's entries are recorded.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/server/common/program.h"
#include "internal/server/models/validator.h"
#include "pkg/logging/logging.h"
#include "pkg/tukan/tukan.h"
#include "tests/pkg/logging/recording_hook.h"

namespace tarvik::testing {

class FakeProgram final : public common::IProgram {
public:
  // realMiddlewares: RequiresAuth and NoMaint do their work; otherwise each only names itself.
  FakeProgram(std::shared_ptr<settings::Config> config, bool realMiddlewares, tukan::Clock clock = {});

  const settings::Config& Config() const override { return *config_; }
  geo::GeoDB* GeoDB() const override { return geo_; }
  global::Expected<common::MaintState> GetMaintState(std::stop_token stop, std::string_view id) const override {
    return maint_source ? maint_source(std::move(stop), id) : maint;
  }
  std::shared_ptr<spdlog::logger> Logger() const override;
  const logging::Logger& StructuredLogger() const override { return structured_log; }
  const models::Validator& Validate() const override { return validator_; }
  const tukan::Tukan& Tukan() const override { return *tukan_; }
  httpserver::Handler RequiresAuth() const override;
  httpserver::Handler NoMaint() const override;
  httpserver::Handler RequiresAdminPerms() const override;
  void BroadcastToUsers(const common::UsersFilter& filter, std::string json) const override;
  void BroadcastMaintenance(std::string_view database_id, std::string_view cmd,
                            const common::MaintState& state) const override;
  wsusers::UsersSocket* UsersSocket() const override { return nullptr; }
  wsapps::AppsSocket* AppsSocket() const override { return apps_socket; }
  // One server: an agent is reached, and connected, only through the hub set here.
  global::Status SendToAgent(std::string_view db, std::string_view key, const std::string& text) const override;
  global::Expected<bool> AgentConnected(std::stop_token, std::string_view db, std::string_view key) const override;
  common::SchedulerRegistry& Schedulers() const override { return schedulers_; }
  postman::Pool* MailPool() const override { return mail_pool; }
  workerpool::Pool* SubmitPool() const override { return submit_pool; }

  // Every web-client notice sent so far, oldest first.
  struct Broadcast {
    common::UsersFilter filter;
    std::string json;
  };
  std::vector<Broadcast> Broadcasts() const;
  void ClearBroadcasts();
  // Every maintenance notice sent so far, oldest first: the database and the notice's JSON.
  struct MaintenanceNotice {
    std::string database_id;
    std::string json;
  };
  std::vector<MaintenanceNotice> MaintenanceNotices() const;

  // The GeoIP database GeoDB answers (none unless set; the caller keeps it open).
  void SetGeoDB(geo::GeoDB* geo) { geo_ = geo; }

  // What GetMaintState answers, unless maint_source is set: then it asks that. Set them before
  // jobs run or while none does.
  global::Expected<common::MaintState> maint = common::MaintState{};
  std::function<global::Expected<common::MaintState>(std::stop_token, std::string_view)> maint_source;
  // The main logger with fields: nothing on standard output, level info unless a test sets
  // another; every entry it writes reaches lines, and tests may add hooks.
  logging::Logger structured_log{false};
  std::shared_ptr<RecordingHook> lines = std::make_shared<RecordingHook>();
  // The mail pool a test made; none by default.
  postman::Pool* mail_pool = nullptr;
  // The submit pool and the apps hub a test made; none by default.
  workerpool::Pool* submit_pool = nullptr;
  wsapps::AppsSocket* apps_socket = nullptr;

private:
  std::shared_ptr<settings::Config> config_;
  bool real_;
  geo::GeoDB* geo_ = nullptr;
  models::Validator validator_;
  std::unique_ptr<tukan::Tukan> tukan_;
  mutable common::SchedulerRegistry schedulers_;
  mutable std::mutex broadcasts_mu_;
  mutable std::vector<Broadcast> broadcasts_;
  mutable std::vector<MaintenanceNotice> maintenance_;
};

// A test RSA key pair in PEM (generated once per process).
const std::string& TestPrivateKeyPem();
const std::string& TestPublicKeyPem();

}  // namespace tarvik::testing
