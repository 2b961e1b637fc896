// The value saves the database sends: "exec_saveparam" (a document value) and
// "exec_saveparam_service" (a service value). Nothing is answered; failures reach the log.

#include <spdlog/spdlog.h>

#include <optional>

#include "internal/server/common/named_query.h"
#include "internal/server/common/save_param.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/param_config.h"
#include "internal/server/listens/job_channels.h"
#include "internal/server/serv/lookups.h"
#include "internal/server/serv/save_param_struct.h"
#include "pkg/global/convert.h"

namespace tarvik::listens {
namespace {

// The lock's release: its text run with the lock's parameters when the save ends, its failure
// logged.
class Unlock {
public:
  // Keeps conn and log by reference and title as a view, so all three must outlive the guard; the
  // callers pass string literals as title. The parameters are its own copy.
  Unlock(dbpg::Conn& conn, spdlog::logger& log, std::string_view title, dbpg::ParamMap params)
      : conn_(conn), log_(log), title_(title), params_(std::move(params)) {}
  // Runs on every way out once the guard is set, also on the early return when the JSON cannot be
  // built, and so comes after the save.
  ~Unlock() {
    if (auto st = common::RunNamed(conn_, title_, params_, dbpg::QueryType::Select); !st)
      log_.error("{}", st.error().Message());
  }
  // A copy would run the release a second time for one lock.
  Unlock(const Unlock&) = delete;
  Unlock& operator=(const Unlock&) = delete;

private:
  dbpg::Conn& conn_;
  spdlog::logger& log_;
  std::string_view title_;
  dbpg::ParamMap params_;
};

}  // namespace

// Decodes the value, reads the parameter's configuration, locks if that asks for it, saves, and
// unlocks on return, all on one connection. It runs on the listener's thread, so the channel's
// next notification waits until the save is done.
void SaveParamNotified(const common::IProgram& program, const std::string& databaseId, std::string_view payload) {
  auto log = program.Logger();
  auto p = common::DecodeSaveParam(payload);
  if (!p) return log->error("Unmarshall Error {}", p.error().Message());
  // The empty stop token keeps a server stop from cancelling a save already begun.
  auto conn = dbpg::NewConnection({}, databaseId);
  if (!conn) return log->error("{}", conn.error().Message());
  auto config = doc::GetParamCP2(global::ToInt64(p->IdPrmt), *conn);
  if (!config.ok()) return log->error("{}", config.error->Message());
  // One map serves both the lock and its release, so the two name the same object, parameter and
  // user.
  const dbpg::ParamMap lockParams{{"id_obj", p->IdObj}, {"id_prmt", p->IdPrmt}, {"user_id", p->UserId}};
  // Declared after conn and log, so it is destroyed before them while both can still be used. It
  // stays empty when the configuration asks for no lock.
  std::optional<Unlock> unlock;
  if (config.value.OneClick.Lock) {
    if (auto st = common::RunNamed(*conn, "param_lock", lockParams, dbpg::QueryType::Select); !st)
      return log->error("param_lock error {}", st.error().Message());
    // Set only once the lock has succeeded: after a failed "param_lock" nothing is released.
    unlock.emplace(*conn, *log, "param_unlock", lockParams);
  }
  auto json = common::SaveParamJson(*p);
  if (!json) return log->error("{}", json.error().Message());
  if (auto st = common::RunNamed(*conn, "doc SaveParametr", {{"jsonParam", *json}}, dbpg::QueryType::Select); !st)
    log->error("{}", st.error().Message());
}

// Follows the steps of SaveParamNotified for a service value, with id_serv in place of id_obj in
// the lock's parameters. The order of guard and lock differs, so the two bodies cannot simply be
// merged.
void SaveParamServiceNotified(const common::IProgram& program, const std::string& databaseId,
                              std::string_view payload) {
  auto log = program.Logger();
  auto p = global::DecodeRecordStrict<serv::SaveParamStruct>(payload);
  if (!p) return log->error("Unmarshall Error {}", p.error().Message());
  auto conn = dbpg::NewConnection({}, databaseId);
  if (!conn) return log->error("{}", conn.error().Message());
  auto config = serv::GetParamCP2(global::ToInt64(p->IdPrmt), *conn);
  if (!config.ok()) return log->error("{}", config.error->Message());
  const dbpg::ParamMap lockParams{{"id_serv", p->IdServ}, {"id_prmt", p->IdPrmt}, {"user_id", p->UserId}};
  std::optional<Unlock> unlock;
  if (config.value.OneClick.Lock) {
    // The release runs also after a failed attempt: the service lock's texts expect it.
    unlock.emplace(*conn, *log, "param_unlock_service", lockParams);
    if (auto st = common::RunNamed(*conn, "param_lock_service", lockParams, dbpg::QueryType::Select); !st)
      return log->error("param_lock_service error {}", st.error().Message());
  }
  auto json = serv::SaveParamStructJson(*p);
  if (!json) return log->error("{}", json.error().Message());
  // The JSON travels as a text parameter and is cast to jsonb within the statement.
  conn->Add("select pserv.save(cast(:jsonParam as jsonb))");
  conn->SetParam("jsonParam", *json);
  if (auto st = conn->Exec(dbpg::QueryType::Select); !st) log->error("{}", st.error().Message());
}

}  // namespace tarvik::listens
