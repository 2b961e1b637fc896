#pragma once
// The kiosk: terminals whose operators work through a tree of tiles stored in parameter_kiosk.
// The access check every kiosk route makes, the tiles of a level with their conditions and
// dynamic fillings, the proc a tile runs, and the answer a proc's control map decides.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/dbpg/conn.h"
#include "internal/server/models/kiosk.h"
#include "pkg/global/error.h"
#include "pkg/httpserver/context.h"

namespace tarvik::services::kiosk {

// The named texts that know the agents' keys: of the kiosks, of the operation-task terminals.
inline constexpr std::string_view kKioskKeyCheck = "КИОСК Проверка ключа";
inline constexpr std::string_view kOperTaskKeyCheck = "ВНС проверка ключа";

struct AccessCheck {
  std::string_view keyTitle;
  // The card must also be allowed the chosen organisation.
  bool checkOrganisation = false;
};

// Whether the user has the administrators' role, as the database says (not the token).
global::Expected<bool> IsAdministrator(dbpg::Conn& conn, const std::string& userId);
// Whether the key text of that title gives a row for the agent key; a failing text gives none.
bool KeyAccepted(dbpg::Conn& conn, std::string_view keyTitle, const std::string& agentId);

// Administrators pass; others need a known agent key and, when asked, a card allowed the
// organisation. Runs on the request's connection; answers every refusal itself (false).
bool CheckAccess(httpserver::Context& c, dbpg::Conn& conn, const AccessCheck& check, const std::string& userId,
                 const std::string& agentId, const std::string& cardCode, const std::string& idOrg);

// One row of a level or of a dynamic filling, copied out of its result (read by column name:
// a row without "disabled" or "is_endpoint" is enabled and no end tile).
struct TileRow {
  std::string id;
  std::string caption;
  std::string config;
  bool disabled = false;
  bool isEndpoint = false;
};
std::vector<TileRow> TileRows(const dbpg::Conn& conn);

// How deep dynamic fillings may nest.
inline constexpr size_t kMaxFillingDepth = 8;

// Appends the tiles of rows to result.Tiles. own is the connection that outlives the client; the
// conditions, the fillings and the procs run on it in turn. fillings: the titles being filled
// further up, outermost first. Answers a failure itself and returns false.
bool FillTiles(httpserver::Context& c, dbpg::Conn& own, const std::vector<TileRow>& rows, models::GetKioskResult& result,
               bool fromFilling, const models::GetKioskPayload& payload, std::vector<std::string>& fillings);

// The condition ("edit" or "view") of a tile: true without one; otherwise what its SQL yields
// (no row, NULL or no bool: false).
global::Expected<bool> CheckCond(dbpg::Conn& own, std::string_view tileId, std::string_view condition,
                                 const models::GetKioskPayload& payload);

// Runs the proc of the tile the payload names ("<tile>#<row key>" runs the tile's proc with idRow)
// unless the tile has none or is not one its level offers enabled (hidden, bound off, "view" or
// "edit" false); the first cell of its answer, empty when nothing ran.
global::Expected<std::string> ExecProc(dbpg::Conn& own, const models::GetKioskPayload& payload);

// Every ":idGrown" of an action that no ASCII letter, digit or "_" follows becomes idOrg.
std::string ReplaceIdGrown(std::string_view action, std::string_view idOrg);

// The JSON object a proc or a text answers; its keys "error", "warning" and "success" decide the
// answer kind.
global::Expected<boost::json::object> DecodeControlMap(std::string_view text);

enum class ControlPolicy {
  Level,    // the map's keys stay out; the answer record is the result
  Execute,  // "warning" and "success" removed, the rest is the result
  Task,     // only "error" is read; the whole map is the result
};

// "error" answers an error with its text and no result; then "warning", then "success" answer
// their kind (not for Task); otherwise the plain answer. Map results are written with sorted keys.
void AnswerControlMap(httpserver::Context& c, ControlPolicy policy, boost::json::object map,
                      std::optional<boost::json::value> record = std::nullopt);

}  // namespace tarvik::services::kiosk
