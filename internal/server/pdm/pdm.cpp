#include "internal/server/pdm/pdm.h"

#include "internal/server/dbpg/first_cell.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/response/response.h"

namespace tarvik::pdm {
namespace {

constexpr std::string_view kRegisterSql = "select ppdm.register_pdm_task(:j1, :id_pers)";
constexpr std::string_view kProcessSql = "select ppdm.diag_and_create_objects(:id_log_task, :id_pers)";
constexpr std::string_view kRegisterFailed = "Ошибка регистрации данных к обработке";
constexpr std::string_view kProcessFailed = "Ошибка обработки полученных данных";

// Column 1 of row 1 as text; a failure, no row and NULL are errors alike.
global::Expected<std::string> FirstText(dbpg::Conn& conn) {
  auto cell = dbpg::QueryFirstText(conn);
  if (!cell) return cell.error();
  if (!*cell) return global::Error("результат пустой");
  return std::move(**cell);
}

}  // namespace

httpserver::Handler SaveProduct(common::IProgram&) {
  return [](httpserver::Context& c) {
    const std::string userId = middleware::ContextText(c, httpserver::keys::kUserId);
    auto conn = dbpg::New(c.Host());
    if (!conn) {
      response::SendErrConnect(c);
      return;
    }
    // Each statement stands alone: a registered task stays registered when processing fails.
    conn->Add(kRegisterSql);
    conn->SetParam("j1", c.Body());  // as received; the database reads it
    conn->SetParam("id_pers", userId);
    auto task = FirstText(*conn);
    if (!task) {
      response::SendErr(c, kRegisterFailed, {task.error()});
      return;
    }
    conn->Add(kProcessSql);
    conn->SetParam("id_log_task", *task);
    conn->SetParam("id_pers", userId);
    auto answer = FirstText(*conn);
    if (!answer) {
      response::SendErr(c, kProcessFailed, {answer.error()});
      return;
    }
    c.WriteAnswer(200, "application/json", std::move(*answer));
  };
}

}  // namespace tarvik::pdm
