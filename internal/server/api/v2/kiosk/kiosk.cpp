#include "internal/server/api/v2/kiosk/kiosk.h"

#include "internal/server/api/request/request.h"
#include "internal/server/response/response.h"
#include "internal/server/services/kiosk/kiosk.h"

namespace tarvik::api::kiosk {
namespace {

namespace svc = services::kiosk;
using response::WithErrors;

constexpr std::string_view kLoadFailed = "Возникла ошибка при загрузке";
constexpr std::string_view kExecFailed = "Возникла ошибка при исполнении";

constexpr std::string_view kParent = "select id_prmt_own from parameter_kiosk where id_prmt::text = :id";
constexpr std::string_view kRootParent = "select id_prmt_own from parameter_kiosk where id_prmt is null";
constexpr std::string_view kLevelColumns =
    "select pk.id_prmt::text as id, pk.name as caption, pk.config, coalesce(pk.bind, 0) = -1 as disabled,"
    " not exists (select 1 from parameter_kiosk ch"
    "   where ch.id_prmt_own = pk.id_prmt and coalesce(ch.visible, 1) != 0) as is_endpoint"
    " from parameter_kiosk pk";
constexpr std::string_view kLevelOf = " where pk.id_prmt_own::text = :id and coalesce(pk.visible, 1) != 0 order by pk.ord";
constexpr std::string_view kRootLevel = " where pk.id_prmt_own is null and coalesce(pk.visible, 1) != 0 order by pk.ord";

// The request of a level or an execution with the caller's id, and its two connections taken as
// one lease: the request's own, cancelled when the client goes, and one that is not, on which
// procs, conditions and fillings run to their end. Answers its failures itself.
struct TileRequest {
  models::GetKioskPayload payload;
  std::vector<dbpg::Conn> conns;
  dbpg::Conn& Request() { return conns[0]; }
  dbpg::Conn& Own() { return conns[1]; }
};

std::optional<TileRequest> OpenTileRequest(httpserver::Context& c, const settings::Config& config) {
  auto payload = models::DecodeGetKioskPayload(c.Body());
  if (!payload) {
    response::ErrorWrongJson(c, {WithErrors({payload.error()})});
    return std::nullopt;
  }
  payload->UserId = request::UserId(c);
  auto conns = dbpg::NewConnections(c.StopToken(), config.GetDatabaseId(c.Host()), 2);
  if (!conns) {
    response::ErrorConnect(c, {WithErrors({conns.error()})});
    return std::nullopt;
  }
  (*conns)[1].IgnoreStop();
  TileRequest r{std::move(*payload), std::move(*conns)};
  // The organisation is checked for executions too: the client sends the card and organisation
  // it opened the level with, and a proc must not run for one the card may not open.
  if (!svc::CheckAccess(c, r.Request(), {svc::kKioskKeyCheck, true}, r.payload.UserId, r.payload.IdAgent,
                        r.payload.CardCode, r.payload.IdGrown))
    return std::nullopt;
  return r;
}

// The proc's control map: empty when nothing ran. Answers its failures itself.
std::optional<boost::json::object> RunProc(httpserver::Context& c, TileRequest& r) {
  auto text = svc::ExecProc(r.Own(), r.payload);
  if (!text) {
    response::Error(c, kExecFailed, {WithErrors({text.error()})});
    return std::nullopt;
  }
  if (text->empty()) return boost::json::object();
  auto map = svc::DecodeControlMap(*text);
  if (!map) {
    response::Error(c, map.error().Message());
    return std::nullopt;
  }
  return std::move(*map);
}

bool QueryOrLoadFailed(httpserver::Context& c, dbpg::Conn& conn) {
  return request::RunOrAnswer(c, conn, dbpg::QueryType::Select, kLoadFailed);
}

}  // namespace

httpserver::Handler GetKiosk(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto r = OpenTileRequest(c, config);
    if (!r) return;
    const std::string& id = r->payload.Id;
    auto& conn = r->Request();

    conn.Add(id.empty() ? kRootParent : kParent);
    conn.SetParam("id", id);
    if (!QueryOrLoadFailed(c, conn)) return;
    models::GetKioskResult result{id, conn.Count > 0 ? conn.Vls(1, 1) : std::string(), std::nullopt};

    boost::json::object map;
    if (!r->payload.MoveBackward) {
      auto ran = RunProc(c, *r);
      if (!ran) return;
      map = std::move(*ran);
    }

    conn.Add(kLevelColumns);
    conn.Add(id.empty() ? kRootLevel : kLevelOf);
    conn.SetParam("id", id);
    if (!QueryOrLoadFailed(c, conn)) return;
    std::vector<std::string> fillings;
    if (!svc::FillTiles(c, r->Own(), svc::TileRows(conn), result, false, r->payload, fillings)) return;

    svc::AnswerControlMap(c, svc::ControlPolicy::Level, std::move(map), models::ToJsonValue(result));
  };
}

httpserver::Handler Execute(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto r = OpenTileRequest(c, config);
    if (!r) return;
    auto map = RunProc(c, *r);
    if (!map) return;
    svc::AnswerControlMap(c, svc::ControlPolicy::Execute, std::move(*map));
  };
}

}  // namespace tarvik::api::kiosk
