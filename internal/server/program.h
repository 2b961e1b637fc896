#pragma once
// The running server: configuration, logger, validator, GeoIP database and the JWT key pair,
// its life as a service (Start, Stop) and Run, which starts the database pools, worker pools,
// router, HTTP server and background work, and stops them again when cancelled.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/server/common/program.h"
#include "internal/server/models/validator.h"
#include "internal/server/postman/pool.h"
#include "pkg/geo/geo.h"
#include "pkg/httpserver/router.h"
#include "pkg/httpserver/server.h"
#include "pkg/logging/logging.h"
#include "pkg/tukan/tukan.h"
#include "pkg/workerpool/workerpool.h"

namespace tarvik::wsrelay {
class Relay;
struct Target;
}

namespace tarvik::server {

// What the program takes from the parts wired in by the entry point. Empty functions stand for
// parts not built yet: they do nothing (no pools, no listeners, no schedulers).
struct ProgramDeps {
  // Creates and registers the connection pool of one database.
  std::function<global::Status(const settings::Database&)> open_pool;
  // Runs sql on a pooled connection of the database: the first column of the first row as text
  // (NULL as the empty text), nothing when there is no row.
  std::function<global::Expected<std::optional<std::string>>(std::stop_token, std::string_view database_id,
                                                              std::string_view sql)>
      query_text;
  // Starts the notification listeners of one database; they end when the token is cancelled.
  // Returns the function that waits for them to end.
  std::function<std::function<void()>(std::stop_token, const std::string& database_id)> start_listeners;
  // Starts the listener of one database's websocket relay (whatever "disabledListens" says: it
  // carries the program's own messages and the agents' presence); it ends when the token is
  // cancelled. Returns the function that waits for it to end.
  std::function<std::function<void()>(std::stop_token, std::shared_ptr<wsrelay::Relay>)> start_relay;
  // Makes, registers and starts one database's scheduler; returns the function that stops its
  // cron, whose handle completes when the jobs then running have ended.
  using StopCron = std::function<std::shared_future<void>()>;
  std::function<StopCron(std::stop_token, const std::string& database_id)> start_scheduler;
  // The main structured logger (the entry point's); the program makes one of its own when null.
  const logging::Logger* structured_logger = nullptr;
  // Registers the routes beyond the engine's own (the API tables, websockets, static client).
  std::function<global::Status(httpserver::Router&)> setup_router;
  // Ends the program after a fatal error; the default logs at the critical level and exits 1.
  std::function<void(const std::string& message)> fatal;
};

class Program final : public common::IProgram {
public:
  using Option = std::function<void(Program&)>;

  // Creates the JWT key pair when both key files are missing, reads both.
  static global::Expected<std::unique_ptr<Program>> NewProgram(std::shared_ptr<settings::Config> config,
                                                               std::shared_ptr<spdlog::logger> logger, ProgramDeps deps,
                                                               std::vector<Option> options = {});
  ~Program() override;

  // IProgram.
  const settings::Config& Config() const override { return *config_; }
  geo::GeoDB* GeoDB() const override { return geo_.get(); }
  global::Expected<common::MaintState> GetMaintState(std::stop_token stop, std::string_view database_id) const override;
  std::shared_ptr<spdlog::logger> Logger() const override { return logger_; }
  const logging::Logger& StructuredLogger() const override { return *structured_logger_; }
  const models::Validator& Validate() const override { return validator_; }
  const tukan::Tukan& Tukan() const override { return *tukan_; }
  httpserver::Handler RequiresAuth() const override;
  httpserver::Handler NoMaint() const override;
  httpserver::Handler RequiresAdminPerms() const override;
  void BroadcastToUsers(const common::UsersFilter& filter, std::string json) const override;
  void BroadcastMaintenance(std::string_view database_id, std::string_view cmd,
                            const common::MaintState& state) const override;
  wsusers::UsersSocket* UsersSocket() const override { return users_socket_.get(); }
  wsapps::AppsSocket* AppsSocket() const override { return apps_socket_.get(); }
  global::Status SendToAgent(std::string_view database_id, std::string_view app_key,
                             const std::string& text) const override;
  global::Expected<bool> AgentConnected(std::stop_token stop, std::string_view database_id,
                                        std::string_view app_key) const override;
  common::SchedulerRegistry& Schedulers() const override { return schedulers_registry_; }
  postman::Pool* MailPool() const override { return mail_pool_.get(); }
  // Make the hubs of "/ws-users" and (unless "disabledAppWebsocket") "/ws-apps".
  void CreateUsersSocket();
  // save_answer stores the agents' answers (wsapps::SaveAnswer).
  void CreateAppsSocket(std::function<global::Status(const std::string&, std::string_view)> save_answer = {});

  void SetGeoDB(std::unique_ptr<geo::GeoDB> db) { geo_ = std::move(db); }
  // The random id this process publishes its relayed messages under (made at construction).
  const std::string& InstanceId() const { return instance_id_; }
  const std::string& PrivateKeyPem() const { return private_key_pem_; }
  const std::string& PublicKeyPem() const { return public_key_pem_; }

  // The service: Start logs "Запуск" and runs Run on a thread of its own; Stop waits the stop
  // delay, then for Run to finish (bounded by the drain limit), and logs "Остановка".
  void Start();
  void Stop();

  // Runs until Cancel (or an interrupt, see RunCommand); then stops the schedulers and waits for
  // their running jobs (at most the drain limit), drains the submit and mail pools and closes the
  // GeoIP database.
  void Run();
  void Cancel();
  bool Cancelled() const { return run_stop_.stop_requested(); }

  // Filled by Run; for tests and the integrator.
  uint16_t HttpPort() const;
  workerpool::Pool* SubmitPool() const override { return submit_pool_.get(); }
  void WaitUntilServing() const;

  std::chrono::milliseconds stop_delay = std::chrono::seconds(5);
  std::chrono::milliseconds drain_limit = std::chrono::seconds(30);
  httpserver::ServerOptions http_options;  // taken from the configuration by NewProgram

private:
  Program(std::shared_ptr<settings::Config> config, std::shared_ptr<spdlog::logger> logger, ProgramDeps deps);
  void Fatal(const std::string& message) const;
  void EndRun();
  global::Status SetupRouter(httpserver::Router& router);
  // The relay of the database; none before Run made it or when its pool failed.
  std::shared_ptr<wsrelay::Relay> relay(std::string_view database_id) const;
  // Publishes text for the target's sessions on the other servers of its database.
  void relayToOthers(std::string_view database_id, const wsrelay::Target& target, std::string text) const;
  // A message another server relayed, to this server's own sessions.
  void deliverRelayed(const wsrelay::Target& target, const std::string& text) const;

  std::shared_ptr<settings::Config> config_;
  std::shared_ptr<spdlog::logger> logger_;
  ProgramDeps deps_;
  std::unique_ptr<logging::Logger> own_structured_logger_;
  const logging::Logger* structured_logger_ = nullptr;
  mutable common::SchedulerRegistry schedulers_registry_;
  models::Validator validator_;
  std::unique_ptr<geo::GeoDB> geo_;
  std::string private_key_pem_;
  std::string public_key_pem_;
  std::optional<tukan::Tukan> tukan_;
  std::unique_ptr<wsusers::UsersSocket> users_socket_;
  std::unique_ptr<wsapps::AppsSocket> apps_socket_;
  const std::string instance_id_;
  mutable std::mutex relays_mu_;
  std::map<std::string, std::shared_ptr<wsrelay::Relay>, std::less<>> relays_;  // database id to its relay

  std::stop_source run_stop_;
  std::thread run_thread_;
  std::unique_ptr<postman::Pool> mail_pool_;
  std::unique_ptr<workerpool::Pool> submit_pool_;
  std::unique_ptr<httpserver::Router> router_;
  std::unique_ptr<httpserver::Server> http_;
  std::mutex schedulers_mu_;
  std::map<std::string, ProgramDeps::StopCron> schedulers_;  // database id to its cron's stop
  mutable std::mutex state_mu_;
  mutable std::condition_variable state_cv_;
  bool serving_ = false;
  bool run_ended_ = false;
};

// The JWT key files: both made when both are missing; then both read whole.
struct KeyPair {
  std::string private_pem;
  std::string public_pem;
};
global::Expected<KeyPair> EnsureKeyPair(const std::string& private_path, const std::string& public_path);

// Paths the command run logs.
struct RunPaths {
  std::string working_dir;
  std::string data_dir;
  std::string config_file;
};

// The command run: logs the paths and the level, opens the GeoIP database (failure ends the
// program), then serves in the foreground until SIGTERM or SIGINT. Both signals cancel Run so
// queued work is drained. Returns the exit status.
int RunCommand(Program& program, const RunPaths& paths);

}  // namespace tarvik::server
