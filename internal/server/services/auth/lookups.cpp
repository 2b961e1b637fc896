/*
 * Finds the active employee behind a credential. Each public lookup hands Lookup one extra
 * condition and the value it binds, and Lookup joins the condition to the shared employee query,
 * so the same test of an active employee applies to all four. ExtractAccessToken stands apart: it
 * only splits header text and needs no database.
 */
#include "internal/server/services/auth/lookups.h"

#include <strings.h>

#include <vector>

#include "internal/server/dbpg/conn.h"
#include "pkg/global/text.h"

namespace tarvik::services::auth {
namespace {

// An active employee: class 123531, not annulled, "Действующий сотрудник" set.
constexpr std::string_view kActiveEmployee =
    "select ob.id_obj::text from object ob"
    " where ob.id_cls = 123531 and ob.act <> 2"
    " and exists (select 1 from op_bool b where b.id_obj = ob.id_obj and b.id_prmt = 13037094 and b.vl)";

// The condition follows an open where clause, so it must begin with " and" and use the parameter
// named by param. The value is bound and never joined to the text.
global::Expected<std::string> Lookup(std::stop_token stop, const std::string& databaseId, std::string_view condition,
                                     const char* param, std::string_view value) {
  auto conn = dbpg::NewConnection(stop, databaseId);
  if (!conn) return conn.error();
  conn->Add(kActiveEmployee);
  conn->Add(condition);
  conn->Add(" limit 1");
  conn->SetParam(param, value);
  if (auto st = conn->Exec(dbpg::QueryType::Select); !st) return st.error();
  // An unknown credential and one whose employee is no longer active give the same error, so the
  // caller cannot tell them apart.
  if (conn->Count == 0) return global::Error(std::string(kUserNotFound));
  return conn->Vls(1, 1);
}

}  // namespace

// One token of the family that is not revoked is enough. The column is compared as text, so a
// malformed id finds nobody instead of failing a cast.
global::Expected<std::string> GetUserIdByFamilyId(std::stop_token stop, const std::string& databaseId, std::string_view familyId) {
  return Lookup(stop, databaseId,
                " and exists (select 1 from code_access ca join code_access_token t on t.id_code_accs = ca.id_code_accs"
                " where ca.id_obj_pers = ob.id_obj and t.family_id::text = :family_id and not t.revoked)",
                "family_id", familyId);
}

// Here the very token with this refresh id must be unrevoked; another live token of its family
// does not help.
global::Expected<std::string> GetUserIdByRefreshId(std::stop_token stop, const std::string& databaseId, std::string_view refreshId) {
  return Lookup(stop, databaseId,
                " and exists (select 1 from code_access ca join code_access_token t on t.id_code_accs = ca.id_code_accs"
                " where ca.id_obj_pers = ob.id_obj and t.refresh_id::text = :refresh_id and not t.revoked)",
                "refresh_id", refreshId);
}

// The salt differs by row, so the hash is computed in the database, over the token's bytes
// followed by the salt's, and compared as lower-case hex.
global::Expected<std::string> GetUserIdByAppToken(std::stop_token stop, const std::string& databaseId, std::string_view token) {
  return Lookup(stop, databaseId,
                " and exists (select 1 from apps a where a.id_pers = ob.id_obj"
                " and a.token = encode(sha256(convert_to(:token, 'UTF8') || convert_to(a.salt, 'UTF8')), 'hex'))",
                "token", token);
}

global::Expected<std::string> GetUserIdByMediaSession(std::stop_token stop, const std::string& databaseId,
                                                      std::string_view cookie) {
  // A session without an expiry time stays valid until it is revoked; the others are measured
  // against the database's clock.
  return Lookup(stop, databaseId,
                " and exists (select 1 from code_access ca join code_access_media m on m.id_code_accs = ca.id_code_accs"
                " where ca.id_obj_pers = ob.id_obj and m.session_token_hash = :session_token_hash and not m.revoked"
                " and (m.expires_at is null or m.expires_at > now()))",
                "session_token_hash", global::GetSHA256(cookie));
}

std::string ExtractAccessToken(std::string_view authorization) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < authorization.size()) {
    while (i < authorization.size() && blank(authorization[i])) ++i;
    // After trailing blanks start equals the end of the text, and the length test below then adds
    // no empty field.
    size_t start = i;
    while (i < authorization.size() && !blank(authorization[i])) ++i;
    if (i > start) fields.push_back(authorization.substr(start, i - start));
  }
  // The length is tested first because a string_view need not end in a zero and strncasecmp
  // compares only six characters: without it "BearerX abc" would pass. "bearer   abc" gives abc,
  // while "Bearer a b" has three fields and gives an empty text.
  if (fields.size() != 2 || fields[0].size() != 6 || strncasecmp(fields[0].data(), "Bearer", 6) != 0) return {};
  return std::string(fields[1]);
}

}  // namespace tarvik::services::auth
