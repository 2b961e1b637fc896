// The column and group sets of a table parameter: the database keeps them per user and table
// parameter. The owner id of the path (a document or a service) is checked but not bound.
#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/doc/table_changes_common.h"
#include "internal/server/doc/table_operations.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"

namespace tarvik::doc {
namespace {

constexpr std::string_view kWrongParams = "Переданы неверные параметры";
constexpr std::string_view kChangeFailed = "Ошибка при изменении значения";

// An absent list gives null and an empty one gives [], so the named text can tell "not sent" from
// "nothing chosen".
template <class X>
std::string JsonOrNull(const std::optional<X>& list) {
  std::string out;
  if (auto st = global::JsonKind<std::optional<X>>::Write(out, list); !st) return "null";
  return out;
}

// Takes a plain function pointer, so the lambdas passed in cannot capture, and Payload must be
// spelled out because it cannot be deduced from a lambda. If the body does not decode, params
// stays untouched.
template <class Payload>
SettingsBind Binder(void (*bind)(const Payload&, dbpg::ParamMap&)) {
  return [bind](std::string_view body, dbpg::ParamMap& params) {
    auto payload = global::DecodeRecordStrict<Payload>(body, global::KeyMatch::ExactThenIgnoreCase);
    if (!payload) return false;
    bind(*payload, params);
    return true;
  };
}

}  // namespace

// The setting is copied into the handler because callers pass a temporary. Its string views are
// not deep copies, so they must point at text that lives as long as the handler, as literals and
// constants do.
httpserver::Handler StoreTableSetting(common::IProgram& program, const TableSetting& setting) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&program, &config, &validator, setting](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    const std::string tableId = c.Param("idTable");
    if (!validator.Var(c.Param(setting.ownerParam), setting.ownerRule) || !validator.Var(tableId, "required,numeric")) {
      response::ErrorWrongParams(c, kWrongParams);
      return;
    }
    // The caller and the table come from the request itself; bind then adds the body's parameters
    // under names of their own.
    dbpg::ParamMap params{{"idPrsn", userId}, {"idPrmt", tableId}};
    if (!setting.bind(c.Body(), params)) {
      response::ErrorWrongJson(c);
      return;
    }
    std::optional<dbpg::Conn> conn;
    // Both branches end with one connection in conn or with none. TakeConnections hands out a
    // list, so its single entry is moved out.
    if (setting.cancelled) {
      conn = api::request::Connect(c, config);
    } else if (auto taken = TakeConnections(c, program, 1)) {
      conn.emplace(std::move(taken->front()));
    }
    // No answer is written here; that is left to the helper that gave no connection.
    if (!conn) return;
    // The client gets only the general message, without the database's error.
    if (auto st = common::RunNamed(*conn, setting.title, params, dbpg::QueryType::Detect); !st) {
      response::Error(c, kChangeFailed);
      return;
    }
    response::Success(c, setting.stored);
  };
}

// Both names are bound every time, so the named text finds each parameter. The body {"hidden":
// ["5"]} binds hidden as ["5"] and visible as null.
SettingsBind BindColumns() {
  return Binder<TableSetColumnsPayload>([](const TableSetColumnsPayload& p, dbpg::ParamMap& params) {
    params.emplace("hidden", JsonOrNull(p.Hidden));
    params.emplace("visible", JsonOrNull(p.Visible));
  });
}

// The array is passed on as JSON text without looking at its elements, so [1, "a"] is bound with
// its mixed kinds intact.
SettingsBind BindGroups() {
  return Binder<TableSetGroupsPayload>(
      [](const TableSetGroupsPayload& p, dbpg::ParamMap& params) { params.emplace("groups", JsonOrNull(p.Groups)); });
}

const global::JsonRecord<TableSetColumnsPayload>& TableSetColumnsPayload::JsonFields() {
  using P = TableSetColumnsPayload;
  static const global::JsonRecord<P> r("TableSetColumnsPayload", {{"hidden", &P::Hidden}, {"visible", &P::Visible}});
  return r;
}

const global::JsonRecord<TableSetGroupsPayload>& TableSetGroupsPayload::JsonFields() {
  using P = TableSetGroupsPayload;
  static const global::JsonRecord<P> r("TableSetGroupsPayload", {{"groups", &P::Groups}});
  return r;
}

httpserver::Handler TableSetColumns(common::IProgram& program) {
  // The Russian title is the key by which the named text is found, not a message for the user, so
  // it must match the stored name exactly.
  return StoreTableSetting(program, {"idDoc", "required,uuid", "Сохранение колонок таблицы для документа",
                                     kColumnsStored, BindColumns()});
}

httpserver::Handler TableSetGroups(common::IProgram& program) {
  // cancelled is not given, so it keeps its default of true and the connection comes from Connect.
  return StoreTableSetting(program, {"idDoc", "required,uuid", "Сохранение групп колонок таблицы для документа",
                                     kGroupsStored, BindGroups()});
}

}  // namespace tarvik::doc
