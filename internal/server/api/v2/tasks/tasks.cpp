/*
 * Loads a user's task groups from a single cell of JSON text and sends them on; the loading takes
 * an open connection, so it can also be called outside the handler.
 */
#include "internal/server/api/v2/tasks/tasks.h"

#include "internal/server/api/request/request.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/response/response.h"

namespace tarvik::api::tasks {
namespace {

constexpr std::string_view kTasksTitle = "список уведомлений по документообороту для пользователя";

}  // namespace

std::optional<std::vector<models::TaskGroup>> LoadTaskGroups(dbpg::Conn& conn, const std::string& userId) {
  const dbpg::SqlContext empty;
  dbpg::GetSql(conn, kTasksTitle, &empty);
  conn.SetParam("id_pers", userId);
  if (!conn.Query()) return std::vector<models::TaskGroup>{};
  auto cell = conn.Vl(1, "tasks");
  if (!cell) return std::nullopt;
  // get_if gives a null pointer for a cell that holds anything but text, so such a cell ends here
  // without an exception.
  const auto* text = std::get_if<std::string>(&cell->v);
  if (!text) return std::nullopt;
  auto groups = models::DecodeTaskGroups(std::string_view(*text));
  if (!groups) return std::nullopt;
  return std::move(*groups);
}

httpserver::Handler GetTasks(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto conn = request::Connect(c, config);
    if (!conn) return;
    // A failed query and unusable data both go out as a normal answer, the first as an empty list,
    // the second as null.
    response::Default(c, models::ToJsonValue(LoadTaskGroups(*conn, request::UserId(c))));
  };
}

}  // namespace tarvik::api::tasks
