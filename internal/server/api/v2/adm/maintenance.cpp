/*
 * Two admin-only handlers open and end maintenance periods in sys_maintenance_mode and announce
 * the change to web clients. Both take the same path: admin check, connection, one statement,
 * broadcast, success answer; a step that fails ends the request there. The broadcast comes after
 * the statement has succeeded, so a failed write is not announced. MaintenanceNotice is kept apart
 * from the handlers and takes the current time as an argument, so its choice depends on its inputs
 * alone.
 */
#include "internal/server/api/v2/adm/maintenance.h"

#include <chrono>

#include "internal/server/api/v2/adm/adm.h"
#include "internal/server/api/v2/adm/steps.h"
#include "internal/server/dbpg/render.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/response/response.h"

namespace tarvik::api::adm {
namespace {

namespace keys = httpserver::keys;

constexpr std::string_view kInsertPeriod =
    "insert into sys_maintenance_mode (d_start, msg, d_end_forced, maintainer) values (:d_start::timestamptz, :msg, "
    ":d_end_forced::timestamptz, :idUser)";
// There is no where clause: periods that have not started yet are set inactive along with the
// running one.
constexpr std::string_view kEndEveryPeriod = "update sys_maintenance_mode set act = false";
constexpr std::string_view kSetDone = "success";
constexpr std::string_view kDropDone = "Система переведена в нормальный режим работы";

global::Microseconds Now() {
  // Flooring drops what is finer than a microsecond, so the result is not later than the clock's
  // reading.
  return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// The instant as RFC 3339 text in UTC with its fraction: a bound time point is written to
// whole seconds, and a period's start and forced end keep their microseconds, as the columns do.
std::string Instant(global::Microseconds utc) {
  std::string text;
  dbpg::AppendTimePoint(text, {utc, 0}, true);
  return text;
}

}  // namespace

models::WSMaintMessage MaintenanceNotice(const models::SetMaintenanceModePayload& p, global::Microseconds now) {
  const auto& start = p.StartTime;
  // Both sides are UTC instants, so the start's zone plays no part. With now at 12:00, a start at
  // 11:00 or exactly 12:00 runs at once, and one at 13:00 goes on to the NotifyUsers test.
  if (start.IsZero() || start.utc <= now) return {std::string(kMaintenanceCmd), {p.Message, true, {}}};
  if (!p.NotifyUsers) return {};
  std::string shouldStart;
  // The payload's own offset is used here, unlike in Instant, so clients get the start in the zone
  // it was sent with.
  dbpg::AppendTimePoint(shouldStart, {start.utc, start.offsetSeconds}, true);
  return {std::string(kNotifyMaintenanceCmd), {p.NotifyMessage, false, std::move(shouldStart)}};
}

httpserver::Handler SetMaintenanceMode(common::IProgram& program) {
  const auto& config = program.Config();
  // The handler keeps references to program and its config, so both must outlive it.
  return [&program, &config](httpserver::Context& c) {
    if (!AdminOnly(c)) return;
    auto payload = models::DecodeSetMaintenanceModePayload(c.Body());
    if (!payload) {
      WrongJson(c, payload.error());
      return;
    }
    auto conn = Connect(c, config);
    if (!conn) return;

    const auto& p = *payload;
    conn->Add(kInsertPeriod);
    conn->SetParam("d_start", Instant(p.StartTime.IsZero() ? Now() : p.StartTime.utc));
    conn->SetParam("msg", p.Message);
    // A finish counts only after the start; an absent start is the zero time, so any finish does.
    if (p.FinishTime.After(p.StartTime))
      conn->SetParam("d_end_forced", Instant(p.FinishTime.utc));
    else
      conn->SetParam("d_end_forced", dbpg::NudeText{"NULL"});
    conn->SetParam("idUser", middleware::ContextText(c, keys::kUserId));
    if (auto st = conn->Exec(dbpg::QueryType::Insert); !st) {
      response::ErrorQuery(c, {response::WithErrors({st.error()})});
      return;
    }

    // The clock is read again after the insert, so a start that came due while the insert ran is
    // announced as running.
    auto notice = MaintenanceNotice(p, Now());
    program.BroadcastMaintenance(conn->DatabaseId, notice.Cmd, notice.Data);
    response::Success(c, kSetDone);
  };
}

httpserver::Handler DropMaintenanceMode(common::IProgram& program) {
  const auto& config = program.Config();
  return [&program, &config](httpserver::Context& c) {
    if (!AdminOnly(c)) return;
    auto conn = Connect(c, config);
    if (!conn) return;
    conn->Add(kEndEveryPeriod);
    if (auto st = conn->Exec(dbpg::QueryType::Update); !st) {
      response::ErrorQuery(c, {response::WithErrors({st.error()})});
      return;
    }
    // The same command that announces a running period, now with default data in place of a
    // message and true.
    program.BroadcastMaintenance(conn->DatabaseId, kMaintenanceCmd, {});
    response::Success(c, kDropDone);
  };
}

}  // namespace tarvik::api::adm
