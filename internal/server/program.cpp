/*
 * Runs the server process from start to stop. Run, on its own thread, opens the database pools,
 * creates relays and worker pools, sets up the router, starts HTTP, then listeners and schedulers,
 * and waits for the stop; afterwards it ends them in an order that lets late work still reach the
 * pools. Cancel requests the stop and Stop waits for Run within limits, both through state_mu_ and
 * state_cv_. Notices go to this server's sockets first and then, through the database's relay, to
 * the other servers.
 */
#include "internal/server/program.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "internal/server/middleware/auth.h"
#include "internal/server/models/ws_messages.h"
#include "internal/server/wsapps/apps_socket.h"
#include "internal/server/wsrelay/relay.h"
#include "internal/server/wsusers/users_socket.h"
#include "pkg/global/json.h"
#include "pkg/global/uuid.h"

namespace tarvik::server {
namespace {

// Tasks of the mail and submit pools that may wait before Submit blocks its caller.
constexpr int64_t kPoolQueue = 100;
// How long the mail pool may take to empty once its sends are cancelled at the stop.
constexpr std::chrono::milliseconds kCancelledDrain{800};

}  // namespace

Program::Program(std::shared_ptr<settings::Config> config, std::shared_ptr<spdlog::logger> logger, ProgramDeps deps)
    : config_(std::move(config)), logger_(std::move(logger)), deps_(std::move(deps)), instance_id_(global::NewUUID()) {
  if (!logger_) logger_ = spdlog::default_logger();
  structured_logger_ = deps_.structured_logger;
  // A logger passed in stays owned by the caller; the program makes and owns one only when none is
  // given.
  if (!structured_logger_) {
    own_structured_logger_ = std::make_unique<logging::Logger>();
    structured_logger_ = own_structured_logger_.get();
  }
  const auto& http = config_->Opts().HTTP;
  http_options.address = http.Address;
  http_options.tls = http.TLS.Enabled;
  http_options.cert_file = http.TLS.CertFile;
  http_options.key_file = http.TLS.KeyFile;
  // A value of zero or less keeps the default of the HTTP options. The cap is applied before the
  // narrowing cast, so 5000 becomes 1024.
  if (http.Threads > 0) http_options.threads = static_cast<unsigned>(std::min<int64_t>(http.Threads, 1024));
}

// Run uses the members of this object, so a thread still attached is told to stop and joined
// before they are destroyed.
Program::~Program() {
  Cancel();
  if (run_thread_.joinable()) run_thread_.join();
}

// Keys are ensured before the object exists, so a failure there leaves nothing to undo. The
// options run last and can change a program that already has its keys and token support.
global::Expected<std::unique_ptr<Program>> Program::NewProgram(std::shared_ptr<settings::Config> config,
                                                               std::shared_ptr<spdlog::logger> logger, ProgramDeps deps,
                                                               std::vector<Option> options) {
  const auto& jwt = config->Opts().JWT;
  auto keys = EnsureKeyPair(jwt.PrivateKey, jwt.PublicKey);
  if (!keys) return keys.error();
  std::unique_ptr<Program> p(new Program(std::move(config), std::move(logger), std::move(deps)));
  p->private_key_pem_ = std::move(keys->private_pem);
  p->public_key_pem_ = std::move(keys->public_pem);
  auto tukan = tukan::NewTukan(p->private_key_pem_, p->public_key_pem_);
  if (!tukan) return tukan.error();
  p->tukan_.emplace(std::move(*tukan));
  for (auto& o : options) o(*p);
  return p;
}

httpserver::Handler Program::RequiresAuth() const { return middleware::RequiresAuth(*config_, *tukan_); }

httpserver::Handler Program::NoMaint() const {
  // The handler captures this, so it must not be called after the program is destroyed.
  return middleware::NoMaint(*config_, [this](std::stop_token stop, std::string_view id) { return GetMaintState(stop, id); });
}

httpserver::Handler Program::RequiresAdminPerms() const { return middleware::RequiresAdminPerms(); }

// Until the "/ws-users" hub is mounted there is no session to reach here; a notice for every
// server is still relayed.
void Program::BroadcastToUsers(const common::UsersFilter& filter, std::string json) const {
  if (users_socket_) {
    if (auto st = users_socket_->Hub().BroadcastFilter(json, wsusers::ForUsers(filter)); !st) {
      logger_->debug("users notice not sent: {}", st.error().Message());
    }
  }
  // Runs even when the local broadcast failed; json is moved here because this is its last use.
  if (filter.EveryServer) relayToOthers(filter.DatabaseId, wsrelay::UsersTarget(filter), std::move(json));
}

void Program::BroadcastMaintenance(std::string_view database_id, std::string_view cmd,
                                   const common::MaintState& state) const {
  // Encoded once for local and relayed delivery, so a failed encoding sends the notice to nobody.
  auto text = global::ToJson(models::ToJsonValue(models::WSMaintMessage{std::string(cmd), state}));
  if (!text) {
    logger_->debug("maintenance notice not sent: {}", text.error().Message());
    return;
  }
  if (users_socket_) {
    if (auto st = users_socket_->SendMaintenanceText(database_id, *text); !st) {
      logger_->debug("maintenance notice not sent: {}", st.error().Message());
    }
  }
  relayToOthers(database_id, wsrelay::MaintenanceTarget(std::string(database_id)), std::move(*text));
}

// An agent connected here is served directly. Otherwise the message is published for the other
// servers, and the status returned is that of the publication.
global::Status Program::SendToAgent(std::string_view database_id, std::string_view app_key,
                                    const std::string& text) const {
  if (apps_socket_ && apps_socket_->Holds(database_id, app_key)) {
    return apps_socket_->SendToAgent(database_id, app_key, text);
  }
  const auto target = wsrelay::AgentTarget(std::string(database_id), std::string(app_key));
  auto r = relay(database_id);
  if (!r) {
    logger_->error("[ws-relay] message to {} not published: no relay of the database", wsrelay::Describe(target));
    return global::Error("no relay of database \"" + std::string(database_id) + "\"");
  }
  return r->Publish(target, text);
}

global::Expected<bool> Program::AgentConnected(std::stop_token stop, std::string_view database_id,
                                               std::string_view app_key) const {
  if (apps_socket_ && apps_socket_->Holds(database_id, app_key)) return true;
  if (!deps_.query_text) return global::Error("no database access");
  auto held = deps_.query_text(std::move(stop), database_id, wsrelay::AgentConnectedSql(app_key));
  if (!held) return held.error();
  // No row counts as not connected, as does a text other than "true"; a failed query has already
  // been returned as an error.
  return *held && **held == "true";
}

// Hands out a shared pointer copied under the lock, so the caller can use the relay after the lock
// is released.
std::shared_ptr<wsrelay::Relay> Program::relay(std::string_view database_id) const {
  std::lock_guard lock(relays_mu_);
  auto it = relays_.find(database_id);
  return it == relays_.end() ? nullptr : it->second;
}

void Program::relayToOthers(std::string_view database_id, const wsrelay::Target& target, std::string text) const {
  // The local delivery has happened; a message that cannot go further is logged with its target.
  if (auto r = relay(database_id)) {
    (void)r->Publish(target, std::move(text));
    return;
  }
  logger_->error("[ws-relay] message to {} not published: no relay of the database", wsrelay::Describe(target));
}

// Delivers to local sockets only. Publishing from here would send a relayed message round the
// servers again.
void Program::deliverRelayed(const wsrelay::Target& target, const std::string& text) const {
  // Starts as success, so a message for a socket that is not mounted on this server is dropped
  // without a log line.
  global::Status st;
  switch (target.kind) {
    case wsrelay::Target::Kind::Users:
      if (users_socket_) st = users_socket_->Hub().BroadcastFilter(text, wsusers::ForUsers(target.users));
      break;
    case wsrelay::Target::Kind::Maintenance:
      if (users_socket_) st = users_socket_->SendMaintenanceText(target.database_id, text);
      break;
    case wsrelay::Target::Kind::Agent:
      if (apps_socket_) st = apps_socket_->SendToAgent(target.database_id, target.app_key, text);
      break;
  }
  if (!st) logger_->debug("relayed notice not sent: {}", st.error().Message());
}

void Program::CreateUsersSocket() { users_socket_ = wsusers::CreateUsersSocket(*tukan_, *config_, logger_); }

void Program::CreateAppsSocket(std::function<global::Status(const std::string&, std::string_view)> save_answer) {
  // The relay is looked up at each presence change, not once here: relays_ is filled by Run, and a
  // change before that has no relay to tell.
  apps_socket_ = wsapps::CreateAppsSocket(*config_, logger_, std::move(save_answer), [this](const std::string& database_id) {
    if (auto r = relay(database_id)) r->PresenceChanged();
  });
}

// With the fatal hook set this returns, so callers must still clean up and leave; without it the
// process exits.
void Program::Fatal(const std::string& message) const {
  if (deps_.fatal) {
    deps_.fatal(message);
    return;
  }
  logger_->critical(message);
  logger_->flush();
  std::exit(1);
}

global::Expected<common::MaintState> Program::GetMaintState(std::stop_token stop, std::string_view database_id) const {
  if (!deps_.query_text) return global::Error("no database access");
  auto text = deps_.query_text(std::move(stop), database_id, "select public.maintenance_state()");
  if (!text) return text.error();
  if (!*text) return common::MaintState{};  // no row: no maintenance
  return common::DecodeMaintState(**text);
}

// Returns at once; WaitUntilServing tells when Run has finished starting.
void Program::Start() {
  logger_->info("Запуск");
  run_thread_ = std::thread([this] { Run(); });
}

// Waits for Run to end but does not request the stop itself: Run leaves its waiting state only
// after Cancel.
void Program::Stop() {
  std::this_thread::sleep_for(stop_delay);
  {
    // Queued mails and submitted data are drained before the process ends; a drain that hangs
    // is cut off after the limit.
    std::unique_lock lock(state_mu_);
    // Without a started thread there is nothing to wait for, so this is true at once. The wait
    // releases state_mu_, which EndRun needs to report the end.
    const auto ended = [&] { return run_ended_ || !run_thread_.joinable(); };
    // mail_pool_ is null when Run ended or hung before creating it, and then there are no sends to
    // cut off.
    if (!state_cv_.wait_for(lock, drain_limit, ended) && mail_pool_) {
      // A mail held by a server that does not answer would hold the process for its SMTP
      // time-outs, minutes past the limit: the sends are cut off and recorded as failed.
      logger_->warn("mails still being sent at the stop are cancelled");
      mail_pool_->CancelSends();
      state_cv_.wait_for(lock, kCancelledDrain, ended);
    }
  }
  logger_->info("Остановка");
  if (run_thread_.joinable()) {
    std::unique_lock lock(state_mu_);
    if (run_ended_) {
      lock.unlock();
      // EndRun is the last step of Run, so this join is short. The lock is not needed for it.
      run_thread_.join();
    } else {
      // Joining here would make Stop wait without a limit for a Run that has outlasted both waits.
      run_thread_.detach();
    }
  }
}

void Program::Cancel() {
  run_stop_.request_stop();
  { std::lock_guard lock(state_mu_); }  // a Run between its check and its wait still sees the stop
  state_cv_.notify_all();
}

// Wakes both Stop and WaitUntilServing. The early failures in Run must call it too, because
// WaitUntilServing has no time limit.
void Program::EndRun() {
  std::lock_guard lock(state_mu_);
  run_ended_ = true;
  state_cv_.notify_all();
}

uint16_t Program::HttpPort() const { return http_ ? http_->Port() : 0; }

// Also returns when Run ended before serving, so returning is no proof that the server is up.
void Program::WaitUntilServing() const {
  std::unique_lock lock(state_mu_);
  state_cv_.wait(lock, [&] { return serving_ || run_ended_; });
}

global::Status Program::SetupRouter(httpserver::Router& router) {
  // The full set-up registers the health check behind its middlewares itself.
  if (deps_.setup_router) return deps_.setup_router(router);
  router.GET("/health", httpserver::Named("health", [](httpserver::Context& c) { c.WriteStatus(204); }));
  return global::Status::Ok();
}

void Program::Run() {
  const auto& opts = config_->Opts();
  std::stop_token stop = run_stop_.get_token();

  // Holds the ids of databases whose pool opened. Relays and listeners are started from this list,
  // so one failing database is left out of them while the others go on.
  std::vector<std::string> pooled;
  for (const auto& db : opts.Databases) {
    if (db.Disabled) {
      logger_->warn("База данных {:?} отключена в настройках", db.Id);
      continue;
    }
    logger_->info("Создание пула подключений к базе данных {:?}", db.Id);
    if (!deps_.open_pool) continue;
    if (auto st = deps_.open_pool(db); !st) {
      logger_->error("{}", st.error().Message());
      continue;
    }
    pooled.push_back(db.Id);
  }
  {
    std::lock_guard lock(relays_mu_);
    for (const auto& id : pooled) {
      wsrelay::RelayHooks hooks;
      hooks.deliver = [this](const wsrelay::Target& t, const std::string& text) { deliverRelayed(t, text); };
      // id is captured by value because the hook outlives the loop. apps_socket_ is read when the
      // hook is called, so a socket created later is still found.
      hooks.present_keys = [this, id] {
        return apps_socket_ ? apps_socket_->KeysOf(id) : std::set<std::string>{};
      };
      relays_[id] = std::make_shared<wsrelay::Relay>(instance_id_, id, std::move(hooks), logger_);
    }
  }

  // Created before the router, so that handlers find the pools in place. The submit pool has one
  // worker and runs its tasks one at a time.
  mail_pool_ = postman::NewPool(opts.Postman.Workers, kPoolQueue);
  submit_pool_ = std::make_unique<workerpool::Pool>(1, kPoolQueue);

  router_ = std::make_unique<httpserver::Router>();
  if (auto st = SetupRouter(*router_); !st) {
    Fatal(st.error().Message());
    EndRun();
    return;
  }

  http_ = std::make_unique<httpserver::Server>(*router_, http_options);
  // Listening is separate from starting, so an address that cannot be bound ends Run before
  // listeners and schedulers exist.
  if (auto st = http_->Listen(); !st) {
    Fatal(st.error().Message());
    EndRun();
    return;
  }
  http_->Start();

  std::vector<std::function<void()>> join_listeners;
  if (deps_.start_relay) {
    for (const auto& id : pooled) {
      if (auto r = relay(id)) join_listeners.push_back(deps_.start_relay(stop, std::move(r)));
    }
  }
  if (!opts.DisabledListens && deps_.start_listeners) {
    for (const auto& id : pooled) {
      // pooled keeps just ids, so the settings entry is looked up again for its own switch; the
      // global switch above overrides it.
      auto db = config_->SomeDatabase([&](const settings::Database& d) { return d.Id == id; });
      if (db && !db->DisabledListens) join_listeners.push_back(deps_.start_listeners(stop, id));
    }
  }

  if (!opts.DisabledScheduler) {
    for (const auto& db : opts.Databases) {
      if (db.Disabled) continue;
      if (db.DisabledScheduler) {
        logger_->warn("Планировщик у базы данных {:?} отключен в настройках", db.Id);
        continue;
      }
      if (!deps_.start_scheduler) continue;
      // Started before schedulers_mu_ is taken, so the lock covers just the map entry.
      auto stop_cron = deps_.start_scheduler(stop, db.Id);
      std::lock_guard lock(schedulers_mu_);
      schedulers_[db.Id] = std::move(stop_cron);
    }
  }

  {
    std::unique_lock lock(state_mu_);
    // Set after the start-up steps above, so WaitUntilServing also covers listeners and
    // schedulers.
    serving_ = true;
    state_cv_.notify_all();
    state_cv_.wait(lock, [&] { return stop.stop_requested(); });
  }

  {
    // A job that outlived Run would use pools and the program after they are gone.
    std::vector<std::shared_future<void>> jobs_ended;
    // All schedulers are told to stop before the first wait, and the waits share one deadline:
    // three slow schedulers take at most one drain_limit together, not three.
    std::lock_guard lock(schedulers_mu_);
    for (auto& [id, stop_cron] : schedulers_) {
      if (stop_cron) jobs_ended.push_back(stop_cron());
    }
    const auto deadline = std::chrono::steady_clock::now() + drain_limit;
    for (auto& ended : jobs_ended) {
      // Waiting on a future without a shared state is undefined, hence the valid() check first.
      if (ended.valid() && ended.wait_until(deadline) != std::future_status::ready) {
        logger_->warn("scheduled jobs still running at the stop");
        break;
      }
    }
  }
  // A listener still handling a notification may hand work to the pools.
  for (auto& join : join_listeners) {
    if (join) join();
  }
  submit_pool_->StopAndWait();
  // This is the wait that CancelSends shortens when Stop finds the drain lasting past its limit.
  mail_pool_->StopAndWait();
  // Closed after both pools have drained, so no pool task is still running at this point.
  if (geo_) {
    if (auto st = geo_->Close(); !st) logger_->error("{}", st.error().Message());
  }
  EndRun();
}

}  // namespace tarvik::server
