/*
 * Lists the caller's live login families and closes one of them. Both handlers take the user from
 * the request context, not from a parameter, and pick the database by the request's host. Listing
 * is a single select whose rows become JSON objects. Closing first finds the family among the
 * caller's own, then revokes its tokens and its media rows in one serializable transaction. Only
 * after that has succeeded and the connection is closed is the logout notice sent to the user's
 * sessions.
 */
#include "internal/server/api/v2/sessions/sessions.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "internal/server/common/users_broadcast.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/serializable.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"

namespace tarvik::api::sessions {
namespace {

namespace keys = httpserver::keys;
using response::WithErrors;

// Live families of the caller, oldest first. A request without a family (an application token)
// compares with the empty text, so none is current.
constexpr std::string_view kLiveFamilies =
    "select t.family_id::text as family_id,"
    " to_char(t.created_at, 'DD.MM.YYYY HH24:MI:SS') as created_at,"
    " to_char(t.expires_at, 'DD.MM.YYYY HH24:MI:SS') as expires_at,"
    " t.info ->> 'ip' as ip, t.info ->> 'os' as os, t.info ->> 'browser' as browser,"
    " t.info ->> 'device' as device, t.info ->> 'deviceType' as device_type,"
    " coalesce(t.family_id::text = :family_id, false) as current,"
    " t.info #>> '{geo,country,names,ru}' as country,"
    " t.info #>> '{geo,subdivisions,0,names,ru}' as subdivision,"
    " t.info #>> '{geo,city,names,ru}' as city"
    " from o join code_access ca on ca.id_obj_pers = o.id_obj"
    " join code_access_token t on t.id_code_accs = ca.id_code_accs"
    " where o.id_cls = 123531 and o.id_obj = :user_id::uuid and o.act <> 2"
    " and t.expires_at >= now() and not t.revoked"
    " order by t.created_at";

// Closing is idempotent: the family is found whether or not it was closed before, and only rows
// still open are written, so concurrent closes of one family do not contend for its rows again
// once the first has committed.
constexpr std::string_view kCallersFamily =
    "select t.family_id::text from code_access_token t join code_access ca on ca.id_code_accs = t.id_code_accs"
    " where ca.id_obj_pers = :user_id::uuid and t.family_id::text = :family_id";
constexpr std::string_view kRevokeFamily =
    "update code_access_token t set revoked = true from code_access ca"
    " where t.id_code_accs = ca.id_code_accs and ca.id_obj_pers = :user_id::uuid and t.family_id::text = :family_id"
    " and not t.revoked";
constexpr std::string_view kRevokeMedia =
    "update code_access_media m set revoked = true from code_access ca"
    " where m.id_code_accs = ca.id_code_accs and ca.id_obj_pers = :user_id::uuid and m.family_id::text = :family_id"
    " and not m.revoked";

constexpr std::string_view kListFailed = "Возникла ошибка при получении списка сессий пользователя";
constexpr std::string_view kCloseFailed = "Ошибка при закрытии сессии пользователя";
// The mark [2] tells a failure in the media update or at commit from one in the steps before.
constexpr std::string_view kCloseMediaFailed = "Ошибка при закрытии сессии пользователя [2]";
constexpr std::string_view kWrongId = "Неправильный идентификатор";

// Text columns in the order of the answer's keys; empty texts are left out.
constexpr std::pair<std::string_view, std::string_view> kItemColumns[] = {
    {"ip", "ip"},           {"os", "os"},         {"browser", "browser"},  {"device", "device"},
    {"deviceType", "device_type"}, {"createdAt", "created_at"}, {"expiresAt", "expires_at"}};
constexpr std::pair<std::string_view, std::string_view> kGeoColumns[] = {
    {"country", "country"}, {"subdivision", "subdivision"}, {"city", "city"}};

// NULL, a cell that cannot be read and an empty text all come out as the empty text. The value is
// tested first so that a NULL does not go on to Vls.
std::string Cell(const dbpg::Conn& conn, int row, std::string_view column) {
  auto v = conn.Vl(row, column);
  return v && !v->IsNull() ? conn.Vls(row, column) : std::string();
}

// Keys go in as they are to appear in the answer: id, the login's columns, current, then the
// place. The id is written even when empty, while other empty texts are left out: a row with only
// an ip and a city, not current, gives id, ip and city.
boost::json::object Item(const dbpg::Conn& conn, int row) {
  boost::json::object item;
  item["id"] = Cell(conn, row, "family_id");
  auto put = [&](std::string_view key, std::string_view column) {
    if (auto text = Cell(conn, row, column); !text.empty()) item[key] = text;
  };
  for (const auto& [key, column] : kItemColumns) put(key, column);
  // A session that is not current lacks the key altogether instead of carrying false.
  if (conn.Vlb(row, "current")) item["current"] = true;
  for (const auto& [key, column] : kGeoColumns) put(key, column);
  return item;
}

}  // namespace

httpserver::Handler UserLoadSessions(common::IProgram& program) {
  const auto& config = program.Config();
  // The handler outlives this call and holds the configuration by reference, so the configuration
  // must live as long as the route.
  return [&config](httpserver::Context& c) {
    auto conn = dbpg::NewConnection(c.StopToken(), config.GetDatabaseId(c.Host()));
    if (!conn) {
      response::ErrorConnect(c, {WithErrors({conn.error()})});
      return;
    }
    conn->Add(kLiveFamilies);
    conn->SetParam("user_id", middleware::ContextText(c, keys::kUserId));
    conn->SetParam("family_id", middleware::ContextText(c, keys::kFamilyId));
    if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
      response::Error(c, kListFailed);
      return;
    }
    boost::json::array items;
    // Rows are numbered from 1. With no live family the loop does not run and the answer is an
    // empty items array.
    for (int row = 1; row <= conn->Count; ++row) items.push_back(Item(*conn, row));
    response::Default(c, boost::json::object{{"items", std::move(items)}});
  };
}

httpserver::Handler UserCloseSession(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator, &program](httpserver::Context& c) {
    std::string userId = middleware::ContextText(c, keys::kUserId);
    std::string familyId = c.Param("id");
    // A malformed id is refused before a connection is opened.
    if (!validator.Var(familyId, "required,uuid")) {
      response::ErrorWrongParams(c, kWrongId);
      return;
    }
    std::string databaseId = config.GetDatabaseId(c.Host());
    auto conn = dbpg::NewConnection(c.StopToken(), databaseId);
    if (!conn) {
      response::ErrorConnect(c, {WithErrors({conn.error()})});
      return;
    }

    // The family and its media sessions are closed together or not at all.
    auto run = [&](std::string_view sql, const std::string& family, dbpg::QueryType type) {
      // Each statement goes through the one connection that holds the transaction, and binds its
      // parameters anew after Add.
      conn->Add(sql);
      conn->SetParam("user_id", userId);
      conn->SetParam("family_id", family);
      return conn->Exec(type);
    };
    // Filled inside the transaction and used after it: the broadcast and the answer carry the
    // family as the database returned it.
    std::string closed;
    bool mediaFailed = false;
    auto failed = dbpg::RunSerializable(*conn, [&]() -> global::Status {
      // If the body is run again, a media failure of an earlier run must not decide the message of
      // a later one.
      mediaFailed = false;
      if (auto st = run(kCallersFamily, familyId, dbpg::QueryType::Select); !st) return st;
      // An unknown family and another user's give the same failure, so the answer does not tell
      // whether the id exists.
      if (conn->Count == 0) return global::Error("no such family of the caller");
      closed = conn->Vls(1, 1);
      if (auto st = run(kRevokeFamily, closed, dbpg::QueryType::Update); !st) return st;
      auto st = run(kRevokeMedia, closed, dbpg::QueryType::Update);
      mediaFailed = !st;
      return st;
    });
    // Here a value means failure, the reverse of the Status tests above.
    if (failed) {
      const bool media = mediaFailed || failed->step == dbpg::TxStep::Commit;
      response::Error(c, media ? kCloseMediaFailed : kCloseFailed);
      return;
    }
    conn->Close();

    // Sent only after the commit: a logout notice cannot be taken back if the transaction fails.
    program.BroadcastToUsers({databaseId, userId, closed, ""}, std::string(common::kLogoutNotice));
    response::Default(c, boost::json::object{{"id", closed}});
  };
}

}  // namespace tarvik::api::sessions
