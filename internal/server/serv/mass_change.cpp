/*
 * Applies one change to the table rows that a client's filters select. ServeMassChange decodes the
 * body, has the table engine reload the matching rows, maps the fields with MassChangeColumns::Of,
 * and lets RowToSave decide for each row whether and with what it is saved. The decoded
 * MassChange_V2 doubles as the payload: only its IdRow changes from save to save. Refusals raised
 * for the user are collected and the loop goes on, while any other failure ends the request. The
 * latest save's result and the joined refusals make up the answer.
 */
#include "internal/server/serv/mass_change.h"

#include <algorithm>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/common/table_v2.h"
#include "internal/server/doc/resave.h"
#include "internal/server/response/response.h"
#include "internal/server/serv/engines.h"
#include "internal/server/serv/lookups.h"
#include "pkg/global/convert.h"

namespace tarvik::serv {
namespace {

using response::WithErrors;

constexpr std::string_view kChangeFailed = "Ошибка при массовом изменении";
constexpr std::string_view kSaveFailed = "Возникла ошибка при сохранении";
constexpr std::string_view kSave = "serv V2 SaveParametrs";
constexpr std::string_view kLineBreaks = "[br][br]";

// Only a JSON true counts; a missing key, 1 or the text "true" reads as false.
bool IsTrue(const boost::json::object& cell, std::string_view key) {
  const auto* v = cell.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

// What the rows' saves came to.
struct Saves {
  std::vector<std::string> refusals;  // the database's messages, each once
  std::optional<std::string> latest;  // the latest successful save's result
};

}  // namespace

const global::JsonRecord<MassChange_V2_row>& MassChange_V2_row::JsonFields() {
  using R = MassChange_V2_row;
  constexpr auto o = global::Write::OmitEmpty;
  static const global::JsonRecord<R> r("MassChange_V2_row", {{"id_row", &R::IdRow, o}, {"siblings", &R::Siblings, o}});
  return r;
}

const global::JsonRecord<MassChange_V2>& MassChange_V2::JsonFields() {
  using S = MassChange_V2;
  constexpr auto o = global::Write::OmitEmpty;
  static const global::JsonRecord<S> r("MassChange_V2", {
                                                            {"id_serv", &S::IdServ, o},
                                                            {"id_col", &S::IdCol, o},
                                                            {"id_row", &S::IdRow, o},
                                                            {"id_obj", &S::IdObj, o},
                                                            {"id_org", &S::IdOrg, o},
                                                            {"id_menu", &S::IdMenu, o},
                                                            {"id_param", &S::IdParam, o},
                                                            {"value", &S::Value, o},
                                                            {"filter", &S::Filter},
                                                            {"customFilter", &S::CustomFilter},
                                                            {"columnFilter", &S::ColumnFilter, o},
                                                            {"hardFilter", &S::HardFilter, o},
                                                            {"extendedFilter", &S::ExtendedFilter, o},
                                                            {"userId", &S::UserId, o},
                                                        });
  return r;
}

MassChangeColumns MassChangeColumns::Of(const std::vector<common::TableField>& fields, std::string_view idCol) {
  MassChangeColumns out;
  for (const auto& f : fields) {
    out.idprmt[f.Key] = f.IdPrmt;
    if (f.IdPrmt == idCol) out.columnKey = f.Key;
  }
  return out;
}

std::optional<MassChange_V2_row> RowToSave(const common::TableRow& row, const MassChangeColumns& columns) {
  // Without a field for the changed column there is no cell to test for read-only, so no row
  // qualifies.
  const auto* changed = columns.columnKey.empty() ? nullptr : row.if_contains(columns.columnKey);
  if (!changed || !changed->is_object()) return std::nullopt;
  if (IsTrue(changed->get_object(), "_readonly") || IsTrue(changed->get_object(), "readonly")) return std::nullopt;
  MassChange_V2_row out;
  // A row without a text id keeps IdRow empty, and OmitEmpty then leaves "id_row" out of its JSON.
  if (const auto* id = row.if_contains("id"); id && id->is_object())
    if (const auto* v = id->get_object().if_contains("value"); v && v->is_string()) out.IdRow = v->get_string();
  for (const auto& kv : row) {
    // Only "id" is skipped by name, so the changed column's present cell is sent among the
    // siblings too.
    if (kv.key() == "id" || !kv.value().is_object()) continue;
    auto field = columns.idprmt.find(std::string(kv.key()));
    if (field == columns.idprmt.end()) continue;
    const auto& cell = kv.value().get_object();
    const auto* valueId = cell.if_contains("value_id");
    // A cell with value "Red" and value_id "7" sends "7"; with value_id "" it sends "Red". A
    // value_id of null is not the empty text, so null is sent.
    const bool useId = valueId && !(valueId->is_string() && valueId->get_string().empty());
    const auto* value = useId ? valueId : cell.if_contains("value");
    // A cell with neither key still gets an entry, as null. Where two columns share a parameter
    // id, the later cell wins.
    out.Siblings[field->second] = value ? *value : boost::json::value();
  }
  return out;
}

void ServeMassChange(httpserver::Context& c, std::string_view databaseId, const doc::TableEngine& serviceEngine) {
  const std::string userId = api::request::UserId(c);
  auto change = global::DecodeRecordStrict<MassChange_V2>(c.Body());
  if (!change) return response::ErrorWrongJson(c, {WithErrors({change.error()})});
  // The caller's id and an empty row list overwrite whatever the body brought for them.
  change->UserId = userId;
  change->IdRow.clear();
  common::Table table = doc::FilteredTable(*change, change->IdObj, change->IdParam);
  table.IdOrg = change->IdOrg;

  // A configuration that cannot be read is one without "versionTable".
  auto cp = GetParamCP(global::ToInt64(change->IdParam), std::string(databaseId));
  const doc::TableRequest request{std::string(databaseId), c.StopToken()};
  // Fills table.Fields and table.Rows, on which all that follows works; a failure here is answered
  // before anything is saved.
  if (auto failed = doc::ReloadAllRowsBy(common::kOwnerServ, serviceEngine, userId, table, std::move(cp.value), request,
                                         {kChangeFailed, true}))
    return response::Error(c, failed->message, {WithErrors(std::move(failed->errors))});

  const auto columns = MassChangeColumns::Of(table.Fields, change->IdCol);

  Saves saves;
  std::optional<dbpg::Conn> conn;  // taken with the first row that is saved
  // Without a column key the loop does not run, latest stays unset and the answer is a warning
  // with an empty text.
  for (size_t i = 0; i < table.Rows.size() && !columns.columnKey.empty(); ++i) {
    auto saved = RowToSave(table.Rows.Row(i), columns);
    if (!saved) continue;
    // assign drops the previous row, so each payload carries exactly one.
    change->IdRow.assign(1, std::move(*saved));
    auto json = global::RecordToJson(*change);
    if (!json) return response::ErrorWrongJson(c, {WithErrors({json.error()})});
    if (!conn) {
      // Not cancelled by the client going: a save that started is seen to its end.
      auto taken = dbpg::NewConnection({}, std::string(databaseId));
      if (!taken) return response::ErrorConnect(c, {WithErrors({taken.error()})});
      conn.emplace(std::move(*taken));
    }
    if (auto st = common::RunNamed(*conn, kSave, {{"jsonParam", std::move(*json)}}, dbpg::QueryType::Select); !st) {
      if (const std::string* message = doc::UserMessage(st.error())) {
        // Ten rows refused with the same text leave one entry.
        if (std::find(saves.refusals.begin(), saves.refusals.end(), *message) == saves.refusals.end())
          saves.refusals.push_back(*message);
        continue;
      }
      // Rows already saved stay saved, and the refusals collected so far are not part of this
      // answer.
      return response::ErrorQuery(c, {response::WithMessage(std::string(kSaveFailed)), WithErrors({st.error()})});
    }
    // A save without a row leaves an empty result, as NULL does.
    saves.latest = conn->Count > 0 ? conn->Vls(1, 1) : std::string();
  }

  std::string joined;
  // Refusals A and B give "A[br][br]B"; none give the empty text.
  for (const auto& m : saves.refusals) joined.append(joined.empty() ? "" : kLineBreaks).append(m);
  // Either no row was saved or the latest save returned nothing, so there is no result to send.
  if (!saves.latest || saves.latest->empty()) return response::Warning(c, joined);
  boost::system::error_code ec;
  auto result = boost::json::parse(*saves.latest, ec);
  boost::json::object object;
  // Text that is not a JSON object leaves object empty, and the answer then carries {} for the
  // service.
  if (!ec && result.is_object()) object = std::move(result.get_object());
  // Each successful save overwrites latest, so an "error" is looked for only in the last one's
  // result.
  if (const auto* error = object.if_contains("error"))
    return response::Error(c, error->is_string() ? std::string(error->get_string()) : boost::json::serialize(*error));
  response::Warning(c, joined, boost::json::object{{change->IdObj, std::move(object)}});
}

httpserver::Handler ApplyMassChange(common::IProgram& program) {
  const auto& config = program.Config();
  // config is captured by reference, so the program must outlive the handler; the database is
  // chosen per request from its host.
  return [&config](httpserver::Context& c) {
    ServeMassChange(c, config.GetDatabaseId(c.Host()), ServiceTableEngine());
  };
}

}  // namespace tarvik::serv
