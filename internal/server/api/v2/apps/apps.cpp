/*
 * Serves the listing, creation and deletion of an employee's application tokens, with the
 * employee's id taken from the request context and bound into each statement. The handlers hold
 * references to parts of the program, which must outlive them. Creation and deletion check the
 * input, start a journal entry, connect and then run their statements; AnswerToken turns the
 * returned row into the answer and marks the entry successful.
 */
#include "internal/server/api/v2/apps/apps.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "internal/server/api/request/request.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/journal/closing.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/middleware/client_info.h"
#include "internal/server/models/payloads.h"
#include "internal/server/response/response.h"
#include "pkg/global/text.h"
#include "pkg/htmlsanitize/htmlsanitize.h"

namespace tarvik::api::apps {
namespace {

namespace keys = httpserver::keys;
using response::WithErrors;
using response::WithMessage;
using request::Connect;

constexpr int kTokenLength = 48;
constexpr int kSaltLength = 16;

constexpr std::string_view kList = "select id_apps::text as id_apps, name from apps where id_pers = :id_pers::uuid";
// A returned row means that the password fits; CreateToken takes an empty result as a wrong
// password, not as a query error.
constexpr std::string_view kCheckPassword = "select * from ppers.auth_by_id(:id_pers, :pass);";
// Only the digest of the token followed by its salt is kept, as the authentication compares it.
constexpr std::string_view kInsert =
    "insert into apps (name, id_pers, token, salt) values (:name, :id_pers::uuid, :token, :salt)"
    " returning id_apps::text as id_apps, name";
// The owner is part of the condition, so an employee cannot delete another's token: such an id
// returns no row, just like one that does not exist.
constexpr std::string_view kDelete =
    "delete from apps where id_apps::text = :id_apps and id_pers = :id_pers::uuid returning id_apps::text as id_apps, name";

constexpr std::string_view kListFailed = "Возникла ошибка при получении токенов приложений";
constexpr std::string_view kWrongPassword = "Неправильный пароль";
constexpr std::string_view kCreateFailed = "Ошибка при создании токена приложения";
constexpr std::string_view kDeleteFailed = "Ошибка при удалении токена приложения";
constexpr std::string_view kWrongId = "Неправильный идентификатор";

// Rows are counted from 1. The value is added only when one is given, so the answers for listing
// and deleting carry just the id and the name.
boost::json::object AppToken(const dbpg::Conn& conn, int row, const std::string& value = {}) {
  boost::json::object t{{"id", conn.Vls(row, "id_apps")}, {"name", conn.Vls(row, "name")}};
  if (!value.empty()) t["value"] = value;
  return t;
}

// Leaves Successful and Description at their defaults; the handler or AnswerToken fills them in
// once the outcome is known.
journal::ActivityEntry StartEntry(const httpserver::Context& c, std::string_view action) {
  auto info = middleware::RequestClientInfo(c);
  journal::ActivityEntry e;
  e.Subject = middleware::ContextText(c, keys::kUserId);
  e.Action = std::string(action);
  e.IP = info.IP;
  e.Device = models::DeviceDescription(info);
  return e;
}

void QueryFailed(httpserver::Context& c, std::string_view message, const global::Error& err) {
  response::ErrorQuery(c, {WithMessage(std::string(message)), WithErrors({err})});
}

// The token row the statement returned: the answer, and the entry marked successful; without a
// row the failure is journalled and answered.
void AnswerToken(httpserver::Context& c, const dbpg::Conn& conn, journal::ActivityEntry& entry, std::string_view failure,
                 const std::string& value = {}) {
  if (conn.Count == 0) {
    entry.Description = std::string(failure);
    response::Error(c, failure);
    return;
  }
  // Nothing else in these handlers marks the entry successful, so a return before this point
  // leaves it as a failure or as StartEntry made it.
  entry.Successful = true;
  response::Default(c, AppToken(conn, 1, value));
}

}  // namespace

httpserver::Handler GetTokens(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto conn = Connect(c, config);
    if (!conn) return;
    conn->Add(kList);
    conn->SetParam("id_pers", middleware::ContextText(c, keys::kUserId));
    if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
      QueryFailed(c, kListFailed, st.error());
      return;
    }
    boost::json::array tokens;
    // Row numbers run from 1 up to and including Count. An employee without tokens gets an empty
    // array, not an error.
    for (int row = 1; row <= conn->Count; ++row) tokens.push_back(AppToken(*conn, row));
    response::Default(c, std::move(tokens));
  };
}

httpserver::Handler CreateToken(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    std::string userId = middleware::ContextText(c, keys::kUserId);
    auto payload = models::DecodeJson<models::CreateTokenPayload>(c.Body());
    if (!payload) {
      response::ErrorWrongJson(c);
      return;
    }
    // Cleaning comes before validation, so the rules are applied to the name that will be stored;
    // a name that cleaning leaves empty is judged as empty.
    payload->Name = htmlsanitize::UGC(payload->Name);
    if (auto st = validator.Validate(*payload); !st) {
      response::SendErrWrongParams(c, response::kMsgWrongParams, {st.error()});
      return;
    }

    auto entry = StartEntry(c, "Создание токена пользовательского приложения");
    auto conn = Connect(c, config);
    if (!conn) return;
    // Declared after the connection and the entry, so whichever return ends the handler destroys
    // it before both of them. A failed connection returns before it exists.
    journal::Closing closing(*conn, entry);

    conn->Add(kCheckPassword);
    conn->SetParam("id_pers", userId);
    conn->SetParam("pass", payload->UserPassword);
    if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
      QueryFailed(c, response::kMsgUnauthorized, st.error());
      return;
    }
    // The statement ran but found no match. The entry gets the reason, and the handler returns
    // before a token is made.
    if (conn->Count == 0) {
      entry.Description = std::string(kWrongPassword);
      response::Error(c, kWrongPassword);
      return;
    }

    std::string token = global::RandomString(kTokenLength);
    std::string salt = global::RandomString(kSaltLength);
    conn->Add(kInsert);
    conn->SetParam("name", payload->Name);
    conn->SetParam("id_pers", userId);
    // The salt is stored beside the digest because a later check needs both. The plain token
    // cannot be read back from the row, so the answer below is the one chance to hand it over.
    conn->SetParam("token", global::GetSHA256(token + salt));
    conn->SetParam("salt", salt);
    if (auto st = conn->Exec(dbpg::QueryType::InsertReturning); !st) {
      QueryFailed(c, kCreateFailed, st.error());
      return;
    }
    // Passing the token makes AppToken add "value" to the answer; DeleteToken passes none.
    AnswerToken(c, *conn, entry, kCreateFailed, token);
  };
}

httpserver::Handler DeleteToken(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    std::string userId = middleware::ContextText(c, keys::kUserId);
    std::string id = c.Param("id");
    // A malformed id is refused before the journal entry and the connection are made, so it costs
    // neither.
    if (!validator.Var(id, "required,uuid")) {
      response::ErrorWrongParams(c, kWrongId);
      return;
    }
    auto entry = StartEntry(c, "Удаление токена пользовательского приложения");
    auto conn = Connect(c, config);
    if (!conn) return;
    journal::Closing closing(*conn, entry);

    conn->Add(kDelete);
    conn->SetParam("id_apps", id);
    conn->SetParam("id_pers", userId);
    if (auto st = conn->Exec(dbpg::QueryType::DeleteReturning); !st) {
      QueryFailed(c, kDeleteFailed, st.error());
      return;
    }
    // No row here means that the token does not exist or belongs to someone else; both get the
    // same answer, which does not tell them apart.
    AnswerToken(c, *conn, entry, kDeleteFailed);
  };
}

}  // namespace tarvik::api::apps
