/*
 * Reads and saves one user's do-not-disturb record, kept in the database as JSON. Reading answers
 * the stored record, or a default one when there is no row. Saving decodes the body, writes it
 * under the user's id and then broadcasts the same value to the user's sessions. Both handlers
 * find the database by the request's host and hold references into the program, which must outlive
 * them.
 */
#include "internal/server/api/v2/user/mode_dnd.h"

#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/models/mode_dnd.h"
#include "internal/server/models/validator.h"
#include "internal/server/models/ws_messages.h"
#include "internal/server/response/response.h"
#include "pkg/global/json.h"

namespace tarvik::api::user {
namespace {

namespace keys = httpserver::keys;
using response::WithErrors;
using response::WithMessage;

constexpr std::string_view kReadSql = "Получение значения режима DND";
constexpr std::string_view kSaveSql = "Сохранение значения режима DND";
constexpr std::string_view kReadFailed = "Возникла ошибка при получении значения режима \"Не беспокоить\"";
constexpr std::string_view kDecodeFailed = "Возникла ошибка при получении значения режима \"Не беспокоить\" [2]";
constexpr std::string_view kSaveFailed = "Возникла ошибка при сохранении значения режима \"Не беспокоить\"";
constexpr std::string_view kSaved = "Значение режима \"Не беспокоить\" сохранено успешно";
constexpr std::string_view kUpdateCmd = "notify.update_mode_dnd";

// Only writes the answer; the caller still has to return after it.
void QueryFailed(httpserver::Context& c, std::string_view msg, const global::Error& e) {
  response::ErrorQuery(c, {WithMessage(std::string(msg)), WithErrors({e})});
}

}  // namespace

httpserver::Handler GetModeDND(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto conn = dbpg::NewConnection(c.StopToken(), config.GetDatabaseId(c.Host()));
    if (!conn) {
      response::ErrorConnect(c, {WithErrors({conn.error()})});
      return;
    }
    dbpg::GetSql(*conn, kReadSql);
    conn->SetParam("userId", middleware::ContextText(c, keys::kUserId));
    if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
      QueryFailed(c, kReadFailed, st.error());
      return;
    }
    // Stays at its default when the query gives no row, so a user who has saved nothing gets a
    // normal answer and not an error.
    models::ModeDND mode;
    if (conn->Count > 0) {
      // The cell is fetched only to catch a failed read, since the text taken below through Vls
      // carries no error of its own.
      auto cell = conn->Vl(1, "mode_dnd");
      if (!cell) {
        QueryFailed(c, kDecodeFailed, cell.error());
        return;
      }
      // NULL reads as an empty text, which is no JSON either.
      auto decoded = models::DecodeJson<models::ModeDND>(conn->Vls(1, "mode_dnd"));
      if (!decoded) {
        QueryFailed(c, kDecodeFailed, decoded.error());
        return;
      }
      mode = std::move(*decoded);
    }
    response::Default(c, models::ToJsonValue(mode));
  };
}

httpserver::Handler SetModeDND(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config, &program](httpserver::Context& c) {
    // Decoded before anything else, so a malformed body costs no connection.
    auto mode = models::DecodeJson<models::ModeDND>(c.Body());
    if (!mode) {
      response::ErrorWrongJson(c, {response::WithErrorTexts({mode.error().Message()})});
      return;
    }
    std::string databaseId = config.GetDatabaseId(c.Host());
    std::string userId = middleware::ContextText(c, keys::kUserId);
    auto conn = dbpg::NewConnection(c.StopToken(), databaseId);
    if (!conn) {
      response::ErrorConnect(c, {WithErrors({conn.error()})});
      return;
    }
    // One value feeds both the statement and the notice, so the sessions are told exactly what was
    // stored.
    const boost::json::value saved = models::ToJsonValue(*mode);
    auto value = global::ToJson(saved);
    if (!value) {
      QueryFailed(c, kSaveFailed, value.error());
      return;
    }
    dbpg::GetSql(*conn, kSaveSql);
    conn->SetParam("userId", userId);
    conn->SetParam("value", *value);
    if (auto st = conn->Exec(); !st) {
      QueryFailed(c, kSaveFailed, st.error());
      return;
    }
    // Closed before the broadcast, which needs no database, so that no connection is held while
    // the notice goes out.
    conn->Close();

    // By now the record is saved, so a notice that cannot be encoded is skipped and the request
    // still succeeds.
    if (auto notice = global::ToJson(models::ToJsonValue(models::WsUsersMessage{std::string(kUpdateCmd), saved}))) {
      common::UsersFilter to{databaseId, userId, "", ""};
      to.EveryServer = true;  // the user's sessions on every server of the database
      program.BroadcastToUsers(to, std::move(*notice));
    }
    response::Success(c, kSaved);
  };
}

}  // namespace tarvik::api::user
