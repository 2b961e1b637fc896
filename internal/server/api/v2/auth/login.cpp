// The password and card logins: check the block list, the credential and the address range,
// then open a new session family with its first media session.

#include <functional>

#include "internal/server/api/v2/auth/auth.h"
#include "internal/server/api/v2/auth/login_session.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/models/payloads.h"
#include "internal/server/response/response.h"
#include "pkg/htmlsanitize/htmlsanitize.h"
#include "pkg/global/uuid.h"

namespace tarvik::api::auth {
namespace {

using response::WithErrors;
using response::WithMessage;

constexpr std::string_view kByLogin = "select * from ppers.auth_by_login(:login, :passhash);";
constexpr std::string_view kByCard = "select * from ppers.auth_by_card(:agent_id, :card_code, :computer_name);";
constexpr std::string_view kCheckIP = "select ppers.check_ip(:ip, :id_user);";
// The user id is compared as text, so a value that is no UUID finds no row instead of failing a
// cast.
constexpr std::string_view kMessenger =
    "select v.vl as messenger from o join op_vl v on v.id_obj = o.id_obj and v.id_prmt = 20012552"
    " where o.id_obj::text = :user_id and o.id_cls = 123531 and o.act <> 2"
    " and exists (select 1 from op_bool b where b.id_obj = o.id_obj and b.id_prmt = 13037094 and b.vl)";

constexpr std::string_view kBlockCheckFailed = "Ошибка проверки IP на блокировку";
constexpr std::string_view kWrongCredentials = "Неверные данные";

// How one kind of login names and checks its credential.
struct CredentialCheck {
  std::string_view action;                     // the journal's action
  std::string credential;                      // the first subject and the block list's credential
  std::string_view wrongMessage;               // the answer when the database knows no such credential
  bool showAccessTokenError;                   // the password login adds the error, the card login does not
  std::function<void(dbpg::Conn&)> statement;  // adds the credential statement with its values
};

// Both kinds of login run through here and differ only in the check record. The order matters: the
// block list is asked before the credential, the address range once the user is known, and the
// session rows are inserted only after both tokens are signed.
void RunLogin(httpserver::Context& c, const Deps& d, const CredentialCheck& check) {
  journal::ActivityEntry entry = StartEntry(c, std::string(check.action), check.credential);
  std::string databaseId = d.config.GetDatabaseId(c.Host());
  auto opened = ConnectOrAnswer(c, databaseId);
  if (!opened) return;
  // conn keeps a reference to entry, so entry must be declared first and outlive it. From here on
  // each return writes the entry as it stands at that moment; a failed connection above leaves no
  // entry.
  JournalledConn conn(std::move(*opened), entry);

  if (auto st = journal::CheckBlock(entry.IP, check.credential, *conn); !st) {
    response::Error(c, kBlockCheckFailed, {WithErrors({st.error()})});
    return;
  }

  check.statement(*conn);
  if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
    response::ErrorQuery(c, {WithErrors({st.error()})});
    return;
  }
  // No row means a refused credential and is marked as a counted attempt; a failing statement
  // above is not. The journal gets kWrongCredentials, the client the text of its kind of login.
  if (conn->Count == 0) {
    entry.Description = std::string(kWrongCredentials);
    entry.CountAttempt = true;
    response::ErrorUnauthorized(c, {WithMessage(std::string(check.wrongMessage))});
    return;
  }
  // The row is copied out now because the next statements run on the same conn, whose Count and
  // cells then belong to them.
  int64_t idCodeAccs = conn->Vli64(1, "idcodeaccs");
  models::AccessTokenMeta access;
  access.UserId = CellText(*conn, "id_user");
  access.UserName = CellText(*conn, "fio");
  bool isAdmin = conn->Vlb(1, "is_admin");
  bool isProgrammer = conn->Vlb(1, "is_programmer");
  entry.Subject = access.UserId;

  conn->Add(kCheckIP);
  conn->SetParam("ip", entry.IP);
  conn->SetParam("id_user", access.UserId);
  if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
    response::ErrorQuery(c, {WithErrors({st.error()})});
    return;
  }
  if (conn->Count == 0) {
    response::ErrorQuery(c);
    return;
  }
  // A false first column means the address is outside the user's range, while no row at all is
  // answered as a query failure.
  if (!conn->Vlb(1, 1)) {
    entry.Description = std::string(middleware::kIPOutOfRange);
    response::Error(c, middleware::kIPOutOfRange);
    return;
  }

  conn->Add(kMessenger);
  conn->SetParam("user_id", access.UserId);
  if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
    response::ErrorQuery(c, {WithErrors({st.error()})});
    return;
  }
  // Exactly one row counts: with none or with two the messenger stays empty and the login goes on.
  access.UserMessenger = conn->Count == 1 ? CellText(*conn, "messenger") : std::string();
  access.UserRole = UserRole(isAdmin);
  access.UserInterface = UserInterface(isAdmin, isProgrammer);
  access.FamilyId = global::NewUUID();
  access.DatabaseId = databaseId;

  // access.Users and the list in the middle here stay empty: there is no user to go back to, which
  // login-as takes as a fresh session.
  models::RefreshTokenMeta refresh{global::NewUUID(), {}, access.UserId};
  auto tokens = IssueTokens(c, d, access, refresh, entry, check.showAccessTokenError);
  if (!tokens) return;
  MediaSession media = NewMediaSession();

  // The steps may run more than once, so the family id, refresh id and media hash are made
  // beforehand and a repeat inserts the same ones; only the expiry is computed anew. The family
  // and media rows are committed together or not at all.
  bool stored = RunInTransaction(
      c, *conn,
      [&] {
        auto st = InsertFamily(*conn, idCodeAccs, access.FamilyId, refresh.RefreshId, entry.Device,
                               ExpiresAt(d.lifetimes.refresh));
        if (!st) return st;
        return InsertMedia(*conn, idCodeAccs, access.FamilyId, media.hash, ExpiresAt(d.lifetimes.refresh),
                           entry.Device);
      },
      [&](const global::Error& e) { response::ErrorQuery(c, {WithErrors({e})}); });
  // Cookies and the access token go out only after the commit, so the client gets no tokens for a
  // family that was not stored.
  if (stored) AnswerLoggedIn(c, d, *tokens, media.token, entry);
}

}  // namespace

httpserver::Handler Login(common::IProgram& program, std::string_view version) {
  // ReadDeps runs once at registration, so the token lifetimes stay fixed for this handler. Deps
  // holds references to the program's objects, so the program has to outlive the handler.
  return httpserver::Named("Login", [d = ReadDeps(program, version)](httpserver::Context& c) {
    // Only the login is cleaned; the password hash goes to the query as it came.
    auto p = BindPayload<models::LoginPayload>(c, d.validator, response::kMsgWrongParams,
                                               [](models::LoginPayload& p) { p.Login = htmlsanitize::UGC(p.Login); });
    if (!p) return;
    RunLogin(c, d,
             {"Аутентификация", p->Login, "Неправильное имя пользователя или пароль", true, [&p](dbpg::Conn& conn) {
                conn.Add(kByLogin);
                conn.SetParam("login", p->Login);
                conn.SetParam("passhash", p->PassHash);
              }});
  });
}

httpserver::Handler LoginWithCard(common::IProgram& program, std::string_view version) {
  return httpserver::Named("LoginWithCard", [d = ReadDeps(program, version)](httpserver::Context& c) {
    auto p = BindPayload<models::LoginWithCardPayload>(c, d.validator, response::kMsgWrongParams,
                                                       [](models::LoginWithCardPayload& p) {
                                                         p.AgentId = htmlsanitize::UGC(p.AgentId);
                                                         p.ComputerName = htmlsanitize::UGC(p.ComputerName);
                                                         p.CardCode = htmlsanitize::UGC(p.CardCode);
                                                       });
    if (!p) return;
    // The card code is the credential the block list sees. Capturing p by reference holds because
    // RunLogin calls the statement before it returns.
    RunLogin(c, d,
             {"Аутентификация по карте доступа", p->CardCode, "Недействительные данные для входа", false,
              [&p](dbpg::Conn& conn) {
                conn.Add(kByCard);
                conn.SetParam("agent_id", p->AgentId);
                conn.SetParam("card_code", p->CardCode);
                conn.SetParam("computer_name", p->ComputerName);
              }});
  });
}

}  // namespace tarvik::api::auth
