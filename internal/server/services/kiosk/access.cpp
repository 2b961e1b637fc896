/*
 * Decides whether a kiosk request may go on. CheckAccess asks up to three questions in a fixed
 * order on one connection: the administrators' role, the agent key and, if the check wants it, the
 * card's organisation. An administrator skips the other two, and the first refusal ends the check
 * with the answer already written, so a caller that gets false must not answer again.
 */
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/response/response.h"
#include "internal/server/services/kiosk/kiosk.h"

namespace tarvik::services::kiosk {
namespace {

using response::WithErrors;
using response::WithMessage;

constexpr std::string_view kIsAdmin = "select pperson.is_in_admins_role(:idpers) as is_admin";
constexpr std::string_view kOrganisationCheck = "КИОСК Проверка организации";
constexpr std::string_view kKeyRefused = "Возникла ошибка при проверке ключа агента";
constexpr std::string_view kCardRefused = "Доступ к организации с данной карты запрещен";

// Runs the loaded text; a failure or no row is the refusal.
bool Passes(dbpg::Conn& conn) { return conn.Query() && conn.Count > 0; }

}  // namespace

global::Expected<bool> IsAdministrator(dbpg::Conn& conn, const std::string& userId) {
  conn.Add(kIsAdmin);
  conn.SetParam("idpers", userId);
  if (auto st = conn.Query(); !st) return st.error();
  // No row means no administrator; only a failed query is an error.
  return conn.Count > 0 && conn.Vlb(1, "is_admin");
}

bool KeyAccepted(dbpg::Conn& conn, std::string_view keyTitle, const std::string& agentId) {
  dbpg::GetSql(conn, keyTitle);
  conn.SetParam("key", agentId);
  return Passes(conn);
}

bool CheckAccess(httpserver::Context& c, dbpg::Conn& conn, const AccessCheck& check, const std::string& userId,
                 const std::string& agentId, const std::string& cardCode, const std::string& idOrg) {
  // A failed role query refuses the request with its own error and does not fall through to the
  // key check.
  auto admin = IsAdministrator(conn, userId);
  if (!admin) {
    response::ErrorQuery(c, {WithErrors({admin.error()})});
    return false;
  }
  if (*admin) return true;

  if (!KeyAccepted(conn, check.keyTitle, agentId)) {
    response::ErrorQuery(c, {WithMessage(std::string(kKeyRefused))});
    return false;
  }
  // cardCode and idOrg count only past this point; without the organisation check they are not
  // looked at.
  if (!check.checkOrganisation) return true;
  dbpg::GetSql(conn, kOrganisationCheck);
  conn.SetParam("id_pers", userId);
  conn.SetParam("code_card", cardCode);
  conn.SetParam("id_org", idOrg);
  if (!Passes(conn)) {
    response::ErrorQuery(c, {WithMessage(std::string(kCardRefused))});
    return false;
  }
  return true;
}

}  // namespace tarvik::services::kiosk
