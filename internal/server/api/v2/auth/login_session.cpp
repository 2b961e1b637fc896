/*
 * Carries out the steps that turn a checked login into a session. A handler opens the connection,
 * signs both tokens, makes a media token, stores its rows through RunInTransaction and then calls
 * AnswerLoggedIn, which sets the cookies. ConnectOrAnswer, IssueTokens and RunInTransaction answer
 * their failures themselves, so the caller only returns. The handler fills one journal entry along
 * the way, and the destructor of JournalledConn writes it whichever path was taken.
 */
#include "internal/server/api/v2/auth/login_session.h"

#include <ctime>

#include "internal/server/dbpg/serializable.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/middleware/client_info.h"
#include "internal/server/middleware/secure_request.h"
#include "pkg/global/duration.h"
#include "pkg/global/text.h"
#include "pkg/tukan/tukan.h"

namespace tarvik::api::auth {
namespace {

// The device text is cast to jsonb, so it has to be valid JSON or the insert fails.
constexpr std::string_view kInsertFamily =
    "insert into code_access_token (id_code_accs, family_id, refresh_id, info, expires_at)"
    " values (:id_code_accs, :family_id, :refresh_id, cast(:device_info as jsonb), :expires_at)";

constexpr std::string_view kInsertMedia =
    "insert into code_access_media (id_code_accs, family_id, session_token_hash, expires_at, device_info)"
    " values (:id_code_accs, :family_id, :session_token_hash, :expires_at, cast(:device_info as jsonb))";

constexpr int kMediaTokenLength = 32;

// Text that does not parse gives the fallback without an error: 15 minutes for access tokens and
// 168 hours for refresh tokens.
std::chrono::nanoseconds LifetimeOr(const std::string& text, std::chrono::nanoseconds fallback) {
  auto d = global::ParseDuration(text);
  return d ? *d : fallback;
}

httpserver::Cookie SessionCookie(const Deps& d, std::string name, std::string value, std::string path, bool secure) {
  httpserver::Cookie k;
  k.name = std::move(name);
  k.value = std::move(value);
  k.path = std::move(path);
  // With the default of 168 hours this is 604800 seconds, for the media cookie as well as the
  // refresh cookie.
  k.max_age = d.lifetimes.CookieMaxAge();
  k.http_only = true;
  k.secure = secure;
  k.same_site = "Strict";
  return k;
}

}  // namespace

Lifetimes ReadLifetimes(const settings::Config& config) {
  const auto& jwt = config.Opts().JWT;
  return {LifetimeOr(jwt.AccessTokenTTL, kDefaultAccessTTL), LifetimeOr(jwt.RefreshTokenTTL, kDefaultRefreshTTL)};
}

Deps ReadDeps(common::IProgram& program, std::string_view version) {
  return Deps{program.Config(), program.Tukan(),      program.Validate(),
              program.Logger(), std::string(version), ReadLifetimes(program.Config())};
}

std::string UserRole(bool isAdmin) { return isAdmin ? "admin" : "user"; }

// Programmer wins over administrator here: a user who is both has the role "admin" and the
// interface "programmer".
std::string UserInterface(bool isAdmin, bool isProgrammer) { return isProgrammer ? "programmer" : UserRole(isAdmin); }

models::User CurrentUser(const models::AccessTokenMeta& m) {
  return {m.UserId, m.UserName, m.UserRole, m.UserInterface, m.UserMessenger};
}

std::string CellText(dbpg::Conn& conn, const char* column) {
  auto v = conn.Vl(1, column);
  // v is tested before IsNull, so an absent cell gives empty text just as NULL does.
  return v && !v->IsNull() ? conn.Vls(1, column) : std::string();
}

global::Expected<std::string> CreateAccessToken(const Deps& d, const models::AccessTokenMeta& m) {
  return d.tukan.CreateToken(models::ToJsonValue(m),
                             std::chrono::duration_cast<std::chrono::system_clock::duration>(d.lifetimes.access));
}

global::Expected<std::string> CreateRefreshToken(const Deps& d, const models::RefreshTokenMeta& m) {
  return d.tukan.CreateToken(models::ToJsonValue(m),
                             std::chrono::duration_cast<std::chrono::system_clock::duration>(d.lifetimes.refresh));
}

MediaSession NewMediaSession() {
  MediaSession m;
  m.token = global::RandomString(kMediaTokenLength);
  // The hash is taken over the token's text, so a cookie's value has to be hashed the same way
  // before it is compared with the stored one.
  m.hash = global::GetSHA256(m.token);
  return m;
}

std::string ExpiresAt(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  auto at = time_point_cast<microseconds>(system_clock::now() + duration_cast<system_clock::duration>(d));
  std::time_t secs = system_clock::to_time_t(time_point_cast<seconds>(at));
  auto micros = (at.time_since_epoch() - duration_cast<seconds>(at.time_since_epoch())).count();
  // Both casts above cut toward zero, so a time before 1970 leaves a negative remainder: half a
  // second before the epoch gives 0 seconds and -500000, corrected to -1 and 500000.
  if (micros < 0) {
    micros += 1000000;
    secs -= 1;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  // The fraction needs its leading zeros: 1500 microseconds print as .001500, while .1500 would be
  // read as 150000. The +00 matches the UTC fields from gmtime_r.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06lld+00", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
  return buf;
}

void SetSessionCookies(httpserver::Context& c, const Deps& d, const std::string& refreshToken,
                       const std::string& mediaToken) {
  bool secure = middleware::RequestIsSecure(c, d.config);
  // With version "v2" the path is /api/v2/auth/, so the browser sends the refresh token only to
  // the auth routes, while the media cookie goes to every path of the host.
  c.SetCookie(SessionCookie(d, "refresh_token", refreshToken, "/api/" + d.version + "/auth/", secure));
  c.SetCookie(SessionCookie(d, "media_session", mediaToken, "/", secure));
}

void ClearSessionCookies(httpserver::Context& c, const Deps& d) {
  middleware::ClearCookies(c, middleware::RequestIsSecure(c, d.config));
}

global::Status InsertFamily(dbpg::Conn& conn, int64_t idCodeAccs, const std::string& familyId,
                            const std::string& refreshId, const std::string& device, const std::string& expiresAt) {
  conn.Add(kInsertFamily);
  conn.SetParam("id_code_accs", idCodeAccs);
  conn.SetParam("family_id", familyId);
  conn.SetParam("refresh_id", refreshId);
  conn.SetParam("device_info", device);
  conn.SetParam("expires_at", expiresAt);
  return conn.Exec(dbpg::QueryType::Insert);
}

global::Status InsertMedia(dbpg::Conn& conn, int64_t idCodeAccs, const std::string& familyId, const std::string& hash,
                           const std::string& expiresAt, const std::string& device) {
  conn.Add(kInsertMedia);
  conn.SetParam("id_code_accs", idCodeAccs);
  conn.SetParam("family_id", familyId);
  conn.SetParam("session_token_hash", hash);
  conn.SetParam("expires_at", expiresAt);
  conn.SetParam("device_info", device);
  return conn.Exec(dbpg::QueryType::Insert);
}

// The access token is signed first and its failure ends the step, so kNoAuthData or kNoAuthData2
// tells which of the two failed. A caller gets both tokens or none.
std::optional<IssuedTokens> IssueTokens(httpserver::Context& c, const Deps& d, const models::AccessTokenMeta& access,
                                        const models::RefreshTokenMeta& refresh, journal::ActivityEntry& entry,
                                        bool showAccessError) {
  auto accessToken = CreateAccessToken(d, access);
  if (!accessToken) {
    entry.Description = std::string(kNoAuthData);
    if (showAccessError) response::Error(c, kNoAuthData, {response::WithErrors({accessToken.error()})});
    else response::Error(c, kNoAuthData);
    return std::nullopt;
  }
  auto refreshToken = CreateRefreshToken(d, refresh);
  if (!refreshToken) {
    entry.Description = std::string(kNoAuthData2);
    response::Error(c, kNoAuthData2, {response::WithErrors({refreshToken.error()})});
    return std::nullopt;
  }
  return IssuedTokens{std::move(*accessToken), std::move(*refreshToken)};
}

bool RunInTransaction(httpserver::Context& c, dbpg::Conn& conn, const std::function<global::Status()>& steps,
                      const std::function<void(const global::Error&)>& stepsFailed) {
  // An empty result means the commit went through. The steps can be run again after a rollback, so
  // they should work on conn and change nothing that a repeat would find altered.
  auto failed = dbpg::RunSerializable(conn, steps);
  if (!failed) return true;
  switch (failed->step) {
    case dbpg::TxStep::Begin: response::Error(c, kBeginFailed, {response::WithErrors({failed->error})}); break;
    case dbpg::TxStep::Body: stepsFailed(failed->error); break;
    case dbpg::TxStep::Commit: response::Error(c, kCommitFailed, {response::WithErrors({failed->error})}); break;
  }
  return false;
}

void AnswerLoggedIn(httpserver::Context& c, const Deps& d, const IssuedTokens& tokens, const std::string& mediaToken,
                    journal::ActivityEntry& entry) {
  SetSessionCookies(c, d, tokens.refresh, mediaToken);
  entry.Successful = true;
  // The body carries the access token alone; the refresh and media tokens travel only as cookies.
  response::Default(c, boost::json::value(boost::json::object{{"accessToken", tokens.access}}));
}

// The outcome is not set here; only AnswerLoggedIn marks the entry successful, so a login that
// returns early is not journalled as a success.
journal::ActivityEntry StartEntry(const httpserver::Context& c, std::string action, std::string subject) {
  models::ClientInfo info = middleware::RequestClientInfo(c);
  journal::ActivityEntry entry;
  entry.Action = std::move(action);
  entry.Subject = std::move(subject);
  entry.IP = info.IP;
  entry.Device = models::DeviceDescription(info);
  return entry;
}

std::optional<dbpg::Conn> ConnectOrAnswer(httpserver::Context& c, const std::string& databaseId) {
  auto opened = dbpg::NewConnection(c.StopToken(), databaseId);
  if (!opened) {
    response::ErrorConnect(c, {response::WithErrors({opened.error()})});
    return std::nullopt;
  }
  return std::move(*opened);
}

JournalledConn::~JournalledConn() {
  // PostgreSQL refuses further statements in a transaction that has failed, so without the
  // rollback the entry could be rejected or undone along with it. The result is dropped because a
  // destructor has no caller to report to.
  if (conn_.InTransaction()) (void)conn_.RollbackTrans();
  journal::Log(conn_, entry_);
  conn_.Close();
}

}  // namespace tarvik::api::auth
