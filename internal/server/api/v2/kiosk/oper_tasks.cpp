/*
 * Looks up an operation task by the code a kiosk sends and saves the value given for it. Both
 * handlers start with OpenTaskRequest, which yields the decoded body and an open connection or has
 * already answered the client, so a handler just returns when it gets nothing. They then load a
 * statement by its title, bind its parameters, run it and pass the JSON of the first cell to
 * AnswerControlMap. The search needs two statements in a row, the save a single one.
 */
#include "internal/server/api/request/request.h"
#include "internal/server/api/v2/kiosk/kiosk.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/response/response.h"
#include "internal/server/services/kiosk/kiosk.h"

namespace tarvik::api::kiosk {
namespace {

namespace svc = services::kiosk;
using response::WithErrors;
using response::WithMessage;

constexpr std::string_view kFindTitle = "Поиск ОЗ для ввода факта";
constexpr std::string_view kDataTitle = "Поиск ОЗ данные";
constexpr std::string_view kSaveTitle = "Поиск ОЗ сохраниение факта";
constexpr std::string_view kNotFound = "Задание не найдено";
constexpr std::string_view kDataFailed = "Ошибка при получение данных ОЗ";
constexpr std::string_view kSaveFailed = "Ошибка при сохранение факта ОЗ";

struct TaskRequest {
  models::OZ oz;
  dbpg::Conn conn;
};

// The body, the request's connection and the terminal's key. Answers its failures itself.
std::optional<TaskRequest> OpenTaskRequest(httpserver::Context& c, const settings::Config& config) {
  auto oz = models::DecodeOZ(c.Body());
  if (!oz) {
    response::ErrorWrongJson(c, {WithErrors({oz.error()})});
    return std::nullopt;
  }
  auto conn = request::Connect(c, config);
  if (!conn) return std::nullopt;
  // Needs the open connection, so it comes after Connect; body and connection are moved into the
  // result once this check has passed.
  if (!svc::CheckAccess(c, *conn, {svc::kOperTaskKeyCheck, false}, request::UserId(c), oz->IdAgent, {}, {}))
    return std::nullopt;
  return TaskRequest{std::move(*oz), std::move(*conn)};
}

// The first cell as a JSON object; no row, NULL, a cell of another kind than text or JSON, or a
// text that is no object all give an empty one.
boost::json::object TaskData(const dbpg::Conn& conn) {
  if (conn.Count == 0) return {};
  // Rows and columns count from 1, so this is the first cell of the first row.
  auto cell = conn.Vl(1, 1);
  const auto* text = cell ? std::get_if<std::string>(&cell->v) : nullptr;
  if (!text) return {};
  auto map = svc::DecodeControlMap(*text);
  return map ? std::move(*map) : boost::json::object();
}

}  // namespace

httpserver::Handler OperTaskFind(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto r = OpenTaskRequest(c, config);
    if (!r) return;
    dbpg::GetSql(r->conn, kFindTitle);
    r->conn.SetParam("code", r->oz.Code);
    // A query that fails and one that finds no row get the same answer.
    if (!r->conn.Query() || r->conn.Count == 0) {
      response::ErrorQuery(c, {WithMessage(std::string(kNotFound))});
      return;
    }
    // Taken out before the next statement runs on the same connection, whose result TaskData reads
    // below.
    std::string task = r->conn.Vls(1, 1);
    dbpg::GetSql(r->conn, kDataTitle);
    r->conn.SetParam("id_obj", task);
    if (!request::RunOrAnswer(c, r->conn, dbpg::QueryType::Select, kDataFailed)) return;
    svc::AnswerControlMap(c, svc::ControlPolicy::Task, TaskData(r->conn));
  };
}

httpserver::Handler OperTaskPerform(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto r = OpenTaskRequest(c, config);
    if (!r) return;
    dbpg::GetSql(r->conn, kSaveTitle);
    r->conn.SetParam("id_obj", r->oz.Id);
    r->conn.SetParam("value", r->oz.Value);
    // Run as a Select, because the row it returns holds the JSON for the answer.
    if (!request::RunOrAnswer(c, r->conn, dbpg::QueryType::Select, kSaveFailed)) return;
    svc::AnswerControlMap(c, svc::ControlPolicy::Task, TaskData(r->conn));
  };
}

}  // namespace tarvik::api::kiosk
