// The column and group sets of a document table: the database keeps them per user and table
// parameter. The document id is checked but not bound.
#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/doc/table_operations.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"

namespace tarvik::doc {
namespace {

constexpr std::string_view kWrongParams = "Переданы неверные параметры";
constexpr std::string_view kChangeFailed = "Ошибка при изменении значения";

// What the named text gets besides the caller and the table id, the lists as JSON texts ("null"
// when left out).
template <class Payload>
using Bind = void (*)(const Payload&, dbpg::ParamMap&);

template <class X>
std::string JsonOrNull(const std::optional<X>& list) {
  std::string out;
  if (auto st = global::JsonKind<std::optional<X>>::Write(out, list); !st) return "null";
  return out;
}

template <class Payload>
httpserver::Handler Store(common::IProgram& program, std::string_view title, std::string_view stored,
                          Bind<Payload> bind) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator, title, stored, bind](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    const std::string tableId = c.Param("idTable");
    if (!validator.Var(c.Param("idDoc"), "required,uuid") || !validator.Var(tableId, "required,numeric")) {
      response::ErrorWrongParams(c, kWrongParams);
      return;
    }
    auto payload = global::DecodeRecordStrict<Payload>(c.Body(), global::KeyMatch::ExactThenIgnoreCase);
    if (!payload) {
      response::ErrorWrongJson(c);
      return;
    }
    auto conn = api::request::Connect(c, config);
    if (!conn) return;
    dbpg::ParamMap params{{"idPrsn", userId}, {"idPrmt", tableId}};
    bind(*payload, params);
    if (auto st = common::RunNamed(*conn, title, params, dbpg::QueryType::Detect); !st) {
      response::Error(c, kChangeFailed);
      return;
    }
    response::Success(c, stored);
  };
}

}  // namespace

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
  return Store<TableSetColumnsPayload>(program, "Сохранение колонок таблицы для документа",
                                       "Сохранение набора колонок выполнено успешно",
                                       [](const TableSetColumnsPayload& p, dbpg::ParamMap& params) {
                                         params.emplace("hidden", JsonOrNull(p.Hidden));
                                         params.emplace("visible", JsonOrNull(p.Visible));
                                       });
}

httpserver::Handler TableSetGroups(common::IProgram& program) {
  return Store<TableSetGroupsPayload>(program, "Сохранение групп колонок таблицы для документа",
                                      "Сохранение групп колонок выполнено успешно",
                                      [](const TableSetGroupsPayload& p, dbpg::ParamMap& params) {
                                        params.emplace("groups", JsonOrNull(p.Groups));
                                      });
}

}  // namespace tarvik::doc
