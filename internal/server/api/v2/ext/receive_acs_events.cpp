/*
 * Checks who is calling, decodes the posted events, stores those with a usable card in one
 * transaction and answers the log id reached. The allow list is built once, when the route is
 * made, and shared by its requests. Each request opens its own connection, and only after the
 * address, the route parameter and the body have passed.
 */
#include <spdlog/spdlog.h>

#include <memory>
#include <vector>

#include "internal/server/api/v2/ext/acs_events.h"
#include "internal/server/api/v2/ext/ext.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/serializable.h"
#include "internal/server/middleware/client_info.h"
#include "internal/server/response/response.h"
#include "pkg/httpserver/context.h"
#include "pkg/clientip/clientip.h"

namespace tarvik::api::ext {
namespace {

using response::WithErrors;

// Who may post events: everyone when the configuration lists nothing; else the clients inside
// the listed networks (an entry that does not parse is logged and admits nobody).
struct AllowList {
  // Kept apart from networks because entries that do not parse are dropped: a configuration of bad
  // entries alone gives restricted with no networks, which admits nobody instead of everyone.
  bool restricted = false;
  std::vector<clientip::Network> networks;

  bool Admits(std::string_view ip) const {
    if (!restricted) return true;
    auto a = clientip::Address::Parse(ip);
    if (!a) return false;
    for (const auto& n : networks)
      if (n.Contains(*a)) return true;
    return false;
  }
};

AllowList MakeAllowList(const std::vector<std::string>& entries, spdlog::logger& log) {
  AllowList list;
  list.restricted = !entries.empty();
  for (const auto& e : entries) {
    if (auto n = clientip::Network::Parse(e))
      list.networks.push_back(*n);
    else
      log.error("ext.acsAllowedNetworks: not an address or network: {}", e);
  }
  return list;
}

}  // namespace

httpserver::Handler ReceiveAcsEvents(common::IProgram& program) {
  auto log = program.Logger();
  auto allowed = std::make_shared<const AllowList>(MakeAllowList(program.Config().Opts().Ext.AcsAllowedNetworks, *log));
  return [&program, allowed](httpserver::Context& c) {
    std::string ip = middleware::RequestClientInfo(c).IP;
    // The peer's address stands in when the client info has none; under a restricted list an
    // address that does not parse is refused.
    if (ip.empty()) ip = c.RemoteIP();
    if (!allowed->Admits(ip)) return response::ErrorUnauthorized(c);
    if (c.Param("acsName").empty()) return response::ErrorWrongParams(c, "Не указан идентификатор СКУД");
    auto data = DecodeAcsEventData(c.Body());
    if (!data) return response::ErrorWrongJson(c, {WithErrors({data.error()})});
    auto conn = dbpg::NewConnection({}, program.Config().GetDatabaseId(c.Host()));
    if (!conn) return response::ErrorConnect(c, {WithErrors({conn.error()})});

    // One transaction for the batch: a failing insert leaves none of it, and the resend that
    // follows stores each event once.
    uint64_t confirmed = 0;
    auto failure = dbpg::RunSerializable(*conn, [&]() -> global::Status {
      // Reset inside the body as well, so that a repeated run does not start with the id reached
      // by an earlier one.
      confirmed = 0;
      for (const auto& e : data->Logs) {
        if (auto card = CardText(e.KeyHex)) {
          conn->Add("insert into reg_pers_card_events (dt_event, id_card, id_pers, acs_data, ap_dir, id_event) "
                    "values (:dt_event, :id_card, ppers.get_by_card(:id_card), :acs_data, :ap_dir, :id_event)");
          conn->SetParam("dt_event", EventTime(e.Time));
          conn->SetParam("id_card", *card);
          conn->SetParam("acs_data", AcsDataJson(e, *card));
          conn->SetParam("ap_dir", std::to_string(e.Direction));
          conn->SetParam("id_event", std::to_string(e.LogId));
          if (auto st = conn->Exec(dbpg::QueryType::Insert); !st) return st;
        }
        // Advances for events without a usable card too: for logs 5, 6 and 7 with no card in 7,
        // two rows are stored and 7 is confirmed. It is the id of the last event in the batch, not
        // the largest.
        confirmed = e.LogId;
      }
      return {};
    });
    if (failure) return response::ErrorQuery(c, {WithErrors({failure->error})});
    // An empty batch, or one whose last log id is 0, has no id to confirm and gets a bare 200.
    if (data->Logs.empty() || confirmed == 0) return c.WriteStatus(200);
    c.Data(200, "application/json; charset=utf-8", "{\"confirmedLogId\":" + std::to_string(confirmed) + "}");
  };
}

}  // namespace tarvik::api::ext
