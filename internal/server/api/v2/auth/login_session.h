#pragma once
// What the login, refresh and logout handlers share: token lifetimes, the user's role texts, the
// session cookies, media session tokens, the family and media statements, and the closing steps
// of a journalled request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/server/common/program.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/journal/journal.h"
#include "internal/server/models/token_meta.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "pkg/global/error.h"
#include "pkg/httpserver/context.h"

namespace tarvik::api::auth {

// Used when "jwt.atTTL" or "jwt.rtTTL" is no duration.
inline constexpr std::chrono::minutes kDefaultAccessTTL{15};
inline constexpr std::chrono::hours kDefaultRefreshTTL{168};

// Answers of the login handlers.
inline constexpr std::string_view kNoAuthData = "Ошибка при создании аутентификационных данных";
inline constexpr std::string_view kNoAuthData2 = "Ошибка при создании аутентификационных данных [2]";
inline constexpr std::string_view kBeginFailed = "Возникла ошибка при начале транзакции";
inline constexpr std::string_view kCommitFailed = "Возникла ошибка при фиксации транзакции";

struct Lifetimes {
  std::chrono::nanoseconds access{kDefaultAccessTTL};
  std::chrono::nanoseconds refresh{kDefaultRefreshTTL};
  // The cookies live as long as the refresh token, in whole seconds.
  int64_t CookieMaxAge() const { return std::chrono::duration_cast<std::chrono::seconds>(refresh).count(); }
};
Lifetimes ReadLifetimes(const settings::Config& config);

// What the handlers read from the program at registration.
struct Deps {
  const settings::Config& config;
  const tukan::Tukan& tukan;
  const models::Validator& validator;
  std::shared_ptr<spdlog::logger> logger;
  std::string version;  // "v2" or "v3": the path of the refresh-token cookie
  Lifetimes lifetimes;
};
Deps ReadDeps(common::IProgram& program, std::string_view version);

// "admin" or "user"; the interface is "programmer" for programmers, else the role.
std::string UserRole(bool isAdmin);
std::string UserInterface(bool isAdmin, bool isProgrammer);
// The user a switched session may go back to, from the fields of an access token.
models::User CurrentUser(const models::AccessTokenMeta& m);

// The text of a cell of row 1, empty for NULL.
std::string CellText(dbpg::Conn& conn, const char* column);

global::Expected<std::string> CreateAccessToken(const Deps& d, const models::AccessTokenMeta& m);
global::Expected<std::string> CreateRefreshToken(const Deps& d, const models::RefreshTokenMeta& m);

// Decodes the body (failure: 4006), lets clean replace the texts a user typed, then validates
// (failure: 4005 with wrongParams). Answers and returns nothing on failure.
template <class T, class Clean>
std::optional<T> BindPayload(httpserver::Context& c, const models::Validator& v, std::string_view wrongParams,
                             Clean clean) {
  auto decoded = models::DecodeJson<T>(c.Body());
  if (!decoded) {
    response::ErrorWrongJson(c, {response::WithErrorTexts({decoded.error().Message()})});
    return std::nullopt;
  }
  clean(*decoded);
  if (auto st = decoded->Validate(v); !st) {
    response::SendErrWrongParams(c, wrongParams, {st.error()});
    return std::nullopt;
  }
  return std::move(*decoded);
}

struct IssuedTokens {
  std::string access;
  std::string refresh;
};
// Signs both tokens of a login. On failure answers, sets the entry's description and returns
// nothing; showAccessError: the access token's error goes into the answer.
std::optional<IssuedTokens> IssueTokens(httpserver::Context& c, const Deps& d, const models::AccessTokenMeta& access,
                                        const models::RefreshTokenMeta& refresh, journal::ActivityEntry& entry,
                                        bool showAccessError = true);

// Begin, the steps, commit, all run again while the database reports a serialization failure
// (a few times). A failure is answered, begin's and commit's with their texts, the steps' by
// stepsFailed with their error; false once answered.
bool RunInTransaction(httpserver::Context& c, dbpg::Conn& conn, const std::function<global::Status()>& steps,
                      const std::function<void(const global::Error&)>& stepsFailed);

// The success of every login: both cookies, the journal's success, {"accessToken": ...}.
void AnswerLoggedIn(httpserver::Context& c, const Deps& d, const IssuedTokens& tokens, const std::string& mediaToken,
                    journal::ActivityEntry& entry);

// The browser keeps the token; the database only its SHA-256.
struct MediaSession {
  std::string token;
  std::string hash;
};
MediaSession NewMediaSession();

// The current time plus d as a timestamp text with its zone (the connection's own time zone
// plays no part in reading it).
std::string ExpiresAt(std::chrono::nanoseconds d);

// refresh_token on the version's auth path, media_session on "/": HttpOnly, SameSite Strict,
// Max-Age the refresh lifetime, Secure when the request came over https.
void SetSessionCookies(httpserver::Context& c, const Deps& d, const std::string& refreshToken,
                       const std::string& mediaToken);
void ClearSessionCookies(httpserver::Context& c, const Deps& d);

// The family's first rows, inside the caller's transaction.
global::Status InsertFamily(dbpg::Conn& conn, int64_t idCodeAccs, const std::string& familyId,
                            const std::string& refreshId, const std::string& device, const std::string& expiresAt);
global::Status InsertMedia(dbpg::Conn& conn, int64_t idCodeAccs, const std::string& familyId, const std::string& hash,
                           const std::string& expiresAt, const std::string& device);

// An entry of the request's caller (address and device description from its client info).
journal::ActivityEntry StartEntry(const httpserver::Context& c, std::string action, std::string subject = {});

// A connection of the database, or the connection-failure answer.
std::optional<dbpg::Conn> ConnectOrAnswer(httpserver::Context& c, const std::string& databaseId);

// The closing steps of a journalled request that got a connection: roll back what is still
// open, write the entry on the same connection outside the transaction, release it.
class JournalledConn {
public:
  JournalledConn(dbpg::Conn conn, const journal::ActivityEntry& entry) : conn_(std::move(conn)), entry_(entry) {}
  ~JournalledConn();
  JournalledConn(const JournalledConn&) = delete;
  JournalledConn& operator=(const JournalledConn&) = delete;

  dbpg::Conn& operator*() { return conn_; }
  dbpg::Conn* operator->() { return &conn_; }

private:
  dbpg::Conn conn_;
  const journal::ActivityEntry& entry_;
};

}  // namespace tarvik::api::auth
