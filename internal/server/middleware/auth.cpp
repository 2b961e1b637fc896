/*
 * Decides whether an HTTP request may reach its handler. RequiresAuth finds the user from an
 * access token or an app token and leaves the database checks to AdmitUser, which on success
 * stores the user's data in the context. NoMaint and RequiresAdminPerms read the admin flag from
 * there, so they belong after RequiresAuth in the chain. Each of these handlers either calls Next
 * or returns with an error response written.
 */
#include "internal/server/middleware/auth.h"

#include "internal/server/dbpg/conn.h"
#include "internal/server/response/response.h"
#include "internal/server/services/auth/lookups.h"

namespace tarvik::middleware {
namespace {

namespace keys = httpserver::keys;

constexpr std::string_view kCheckIP = "select ppers.check_ip(:ip, :user_id);";

// The active, not annulled employee with messenger id and current position.
constexpr std::string_view kEmployee =
    "select max(o.name) as fio,"
    " max((select v.vl from op_vl v where v.id_obj = o.id_obj and v.id_prmt = 20012552 limit 1)) as messenger,"
    " max(r.discript2) as position"
    " from o"
    " left join orc r on r.id_obj_own = o.id_obj and r.id_prmt = 13030080"
    " and current_date between coalesce(r.d1, current_date) and coalesce(r.d2, current_date)"
    " where o.id_cls = 123531 and o.id_obj = :user_id and o.act <> 2"
    " and exists (select 1 from op_bool b where b.id_obj = o.id_obj and b.id_prmt = 13037094 and b.vl)"
    " group by o.id_obj";

constexpr std::string_view kIsAdmin = "select pperson.is_in_admins_role(:user_id) as is_admin";

// One check_ip run; a missing or NULL answer counts as no.
global::Expected<bool> IPAllowed(dbpg::Conn& conn, const std::string& ip, const std::string& userId) {
  conn.Add(kCheckIP);
  conn.SetParam("ip", ip);
  conn.SetParam("user_id", userId);
  if (auto st = conn.Exec(dbpg::QueryType::Select); !st) return st.error();
  // No row at all is an error, so AdmitUser answers with a query error and not with the
  // out-of-range one.
  if (conn.Count == 0) return global::Error("check_ip returned no row");
  return conn.Vlb(1, 1);
}

// A browser replaces a stored cookie only when name and path match, so the path must be the one
// the cookie was set with.
void SetCookieExpired(httpserver::Context& c, const char* name, const char* path, bool secure) {
  httpserver::Cookie k;
  k.name = name;
  k.path = path;
  k.max_age = -1;
  k.http_only = true;
  k.secure = secure;
  k.same_site = "Strict";
  c.SetCookie(k);
}

}  // namespace

// Gives empty text when the key holds no string, so a caller cannot tell a missing value from an
// empty one.
std::string ContextText(const httpserver::Context& c, std::string_view key) {
  const auto* v = c.GetAs<std::string>(key);
  return v ? *v : std::string();
}

// An unset flag counts as not admin.
bool ContextIsAdmin(const httpserver::Context& c) {
  const auto* v = c.GetAs<bool>(keys::kIsAdmin);
  return v && *v;
}

// False means the error response is already written and the caller only has to return. The context
// keys are set at the very end, so a refused request gets none of them. One connection serves all
// the queries.
bool AdmitUser(httpserver::Context& c, std::stop_token stop, const std::string& databaseId, const std::string& userId,
               const std::vector<models::User>& users, const std::string& familyId) {
  auto conn = dbpg::NewConnection(stop, databaseId);
  if (!conn) {
    response::ErrorConnect(c, {response::WithErrors({conn.error()})});
    return false;
  }

  // Any listed user (a session switched by login-as) or the acting user may connect from here.
  bool passed = false;
  // One query per user, stopping at the first who is allowed. For users 5 and 8 with userId 8,
  // where only 8 is allowed, the loop asks twice and the check below is skipped. With an app token
  // the list is empty and only userId is asked.
  for (const auto& u : users) {
    auto ok = IPAllowed(*conn, c.ClientIP(), u.Id);
    if (!ok) {
      response::ErrorQuery(c, {response::WithErrors({ok.error()})});
      return false;
    }
    if (*ok) {
      passed = true;
      break;
    }
  }
  if (!passed) {
    auto ok = IPAllowed(*conn, c.ClientIP(), userId);
    if (!ok) {
      response::ErrorQuery(c, {response::WithErrors({ok.error()})});
      return false;
    }
    if (!*ok) {
      response::Error(c, kIPOutOfRange);
      return false;
    }
  }

  conn->Add(kEmployee);
  conn->SetParam("user_id", userId);
  if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
    response::ErrorQuery(c, {response::WithErrors({st.error()})});
    return false;
  }
  // kEmployee groups by the object's id, so a user it does not match gives no row. Without the
  // grouping, max() would still return one row of NULLs and this test would let the user through.
  if (conn->Count == 0) {
    response::ErrorUnauthorized(c);
    return false;
  }
  // A NULL column, such as no messenger or no current position, becomes empty text and does not
  // stop the request.
  auto cellText = [&](const char* col) {
    auto v = conn->Vl(1, col);
    return v && !v->IsNull() ? conn->Vls(1, col) : std::string();
  };
  std::string name = cellText("fio");
  std::string messenger = cellText("messenger");
  std::string position = cellText("position");

  conn->Add(kIsAdmin);
  conn->SetParam("user_id", userId);
  if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
    response::ErrorQuery(c, {response::WithErrors({st.error()})});
    return false;
  }
  // No row counts as not admin.
  bool admin = conn->Count > 0 && conn->Vlb(1, "is_admin");
  conn->Close();  // released before the handler runs

  // An app token brings no family id; the key is then left unset instead of set to empty text.
  if (!familyId.empty()) c.Set(keys::kFamilyId, familyId);
  c.Set(keys::kUserId, userId);
  c.Set(keys::kUserName, name);
  c.Set(keys::kUserMessenger, messenger);
  c.Set(keys::kUserPosition, position);
  c.Set(keys::kIsAdmin, admin);
  return true;
}

// Both config and tukan are captured by reference and must outlive the returned handler.
httpserver::Handler RequiresAuth(const settings::Config& config, const tukan::Tukan& tukan) {
  return httpserver::HeadCheck("RequiresAuth", [&config, &tukan](httpserver::Context& c) {
    std::string bearer = services::auth::ExtractAccessToken(c.Header("Authorization"));
    std::string appToken = c.Header("X-Token");
    std::string databaseId = config.GetDatabaseId(c.Host());

    std::string userId;
    std::string familyId;
    std::vector<models::User> users;
    // The bearer token comes first: if one is present but not accepted, the request is refused and
    // X-Token is not tried.
    if (!bearer.empty()) {
      models::AccessTokenMeta meta;
      // The token must name the database that the request's host maps to, so a token that parses
      // is still refused on the host of another database.
      if (auto st = tukan.ParseToken(bearer, meta); !st || meta.DatabaseId != databaseId) {
        response::ErrorUnauthorized(c);
        return;
      }
      userId = meta.UserId;
      familyId = meta.FamilyId;
      users = std::move(meta.Users);
    } else if (!appToken.empty()) {
      // Runs to its end when the client goes away.
      auto id = services::auth::GetUserIdByAppToken({}, databaseId, appToken);
      if (!id) {
        response::ErrorUnauthorized(c);
        return;
      }
      userId = *id;
    } else {
      response::ErrorUnauthorized(c);
      return;
    }
    if (!AdmitUser(c, {}, databaseId, userId, users, familyId)) return;
    c.Next();
  });
}

// Administrators pass before the state is asked for, so they can work during maintenance and cost
// no lookup. When the state cannot be read, other users get a query error and are not let through.
httpserver::Handler NoMaint(const settings::Config& config, MaintStateFn maintState) {
  return httpserver::HeadCheck("NoMaint", [&config, maintState = std::move(maintState)](httpserver::Context& c) {
    if (ContextIsAdmin(c)) {
      c.Next();
      return;
    }
    auto state = maintState({}, config.GetDatabaseId(c.Host()));
    if (!state) {
      response::ErrorQuery(c, {response::WithErrors({state.error()})});
      return;
    }
    if (state->running) {
      response::ErrorMaintenance(c, *state);
      return;
    }
    c.Next();
  });
}

httpserver::Handler RequiresAdminPerms() {
  return httpserver::HeadCheck("RequiresAdminPerms", [](httpserver::Context& c) {
    if (!ContextIsAdmin(c)) {
      response::Error(c, kAdminsOnly);
      return;
    }
    c.Next();
  });
}

// refresh_token is expired twice because a cookie is identified by its path too: the v2 and v3
// paths hold separate cookies, and clearing one leaves the other.
void ClearCookies(httpserver::Context& c, bool secure) {
  SetCookieExpired(c, "refresh_token", "/api/v2/auth/", secure);
  SetCookieExpired(c, "refresh_token", "/api/v3/auth/", secure);
  SetCookieExpired(c, "media_session", "/", secure);
  SetCookieExpired(c, "zarvo_session_id", "/", secure);
}

}  // namespace tarvik::middleware
