#pragma once
// The program interface every handler factory, job and listener receives: configuration, main
// logger, payload validator, GeoIP database, token service, the maintenance state of a database,
// the authentication, maintenance and administrator middlewares, the web-client notices and the
// job schedulers and the mail pool.

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/server/common/maint_state.h"
#include "internal/server/common/scheduler_registry.h"
#include "internal/server/common/users_broadcast.h"
#include "pkg/global/error.h"
#include "pkg/httpserver/handler.h"
#include "pkg/settings/config.h"

namespace spdlog {
class logger;
}
namespace tarvik::logging {
class Logger;
}
namespace tarvik::geo {
class GeoDB;
}
namespace tarvik::logging {
class Logger;
}
namespace tarvik::models {
class Validator;
}
namespace tarvik::postman {
class Pool;
}
namespace tarvik::workerpool {
class Pool;
}
namespace tarvik::tukan {
class Tukan;
}
namespace tarvik::wsusers {
class UsersSocket;
}
namespace tarvik::wsapps {
class AppsSocket;
}

namespace tarvik::common {

class IProgram {
public:
  virtual ~IProgram() = default;

  virtual const settings::Config& Config() const = 0;
  // The open GeoIP database; null before the command run has opened it.
  virtual geo::GeoDB* GeoDB() const = 0;
  // The state public.maintenance_state() reports for the database; an error when it cannot be
  // read. The stop token cancels the query (a request whose client has gone).
  virtual global::Expected<MaintState> GetMaintState(std::stop_token stop, std::string_view database_id) const = 0;
  virtual std::shared_ptr<spdlog::logger> Logger() const = 0;
  // The main logger itself: entries keep their fields ("category", "database", "job"), which the
  // spdlog form of Logger() cannot carry.
  virtual const logging::Logger& StructuredLogger() const = 0;
  virtual const models::Validator& Validate() const = 0;
  virtual const tukan::Tukan& Tukan() const = 0;

  // A new instance of each middleware, one per group or route that uses it.
  virtual httpserver::Handler RequiresAuth() const = 0;
  virtual httpserver::Handler NoMaint() const = 0;
  virtual httpserver::Handler RequiresAdminPerms() const = 0;

  // Queues the JSON text for every "/ws-users" session the filter matches; never waits for
  // delivery, and a closed hub drops it.
  virtual void BroadcastToUsers(const UsersFilter& filter, std::string json) const = 0;
  // Queues the maintenance notice {"cmd", "data": state} for the "/ws-users" sessions of the
  // database, those of the other servers of the database too; never waits for delivery.
  virtual void BroadcastMaintenance(std::string_view database_id, std::string_view cmd, const MaintState& state) const = 0;
  // The two websocket hubs; null before the router is set up, and "/ws-apps" stays null with
  // "disabledAppWebsocket".
  virtual wsusers::UsersSocket* UsersSocket() const = 0;
  virtual wsapps::AppsSocket* AppsSocket() const = 0;

  // The agents of "/ws-apps" across the servers of a database. SendToAgent queues text to the
  // agent's sessions here, or, when none is here, relays it to the servers that hold them; an
  // error when neither can be done (it is logged). AgentConnected: whether a session of the key
  // is open on any server of the database; an error when that cannot be read.
  virtual global::Status SendToAgent(std::string_view database_id, std::string_view app_key,
                                     const std::string& text) const = 0;
  virtual global::Expected<bool> AgentConnected(std::stop_token stop, std::string_view database_id,
                                                std::string_view app_key) const = 0;

  // Database id to that database's job scheduler; filled by Run.
  virtual SchedulerRegistry& Schedulers() const = 0;
  // The mail pool; null before Run has made it.
  virtual postman::Pool* MailPool() const = 0;
  // The pool that stores the answers agents submit over HTTP, one after another; null before
  // Run has made it.
  virtual workerpool::Pool* SubmitPool() const = 0;
};

}  // namespace tarvik::common
