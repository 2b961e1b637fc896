/*
 * Writes a batch of values as one JSON text, passes it to a single database function and turns the
 * first cell of the result into the client's answer. The JsonFields tables tie the members to
 * their JSON keys for the record reader and writer. The overload without a connection opens one
 * and hands over to the other, which does the actual work.
 */
#include "internal/server/services/ext/save_params.h"

#include "internal/server/api/request/outcome.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/first_cell.h"
#include "internal/server/response/response.h"

namespace tarvik::services::ext {

using global::JsonRecord;

// The batch is bound as text, so the statement itself casts it to jsonb.
constexpr std::string_view kSaveParams = "select pparam.save_params(cast(:jsonParam as jsonb))";
constexpr std::string_view kSaveFailed = "Ошибка при изменении значения";

// The table is built on the first call and shared by all later ones, so the returned reference
// stays valid.
const JsonRecord<ParamValue>& ParamValue::JsonFields() {
  static const JsonRecord<ParamValue> r("Params", {{"id_param", &ParamValue::IdParam}, {"value", &ParamValue::Value}});
  return r;
}

const JsonRecord<TableValue>& TableValue::JsonFields() {
  static const JsonRecord<TableValue> r("Tables", {
                                                      {"id_table", &TableValue::IdTable},
                                                      {"id_row", &TableValue::IdRow},
                                                      {"id_col", &TableValue::IdCol},
                                                      {"value", &TableValue::Value},
                                                  });
  return r;
}

// The keys are a contract with the clients and the database function: "userId" is spelled unlike
// "id_obj" and has to stay so.
const JsonRecord<SaveParams>& SaveParams::JsonFields() {
  static const JsonRecord<SaveParams> r("SaveParams", {
                                                          {"id_obj", &SaveParams::IdObj},
                                                          {"params", &SaveParams::Params},
                                                          {"tables", &SaveParams::Tables},
                                                          {"userId", &SaveParams::UserId},
                                                          {"note", &SaveParams::Note},
                                                      });
  return r;
}

global::Expected<SaveParams> DecodeSaveParams(std::string_view body) {
  return global::DecodeRecordStrict<SaveParams>(body);
}

// The connection is local and lives until the other overload has answered.
void SaveParametersByStruct(httpserver::Context& c, const SaveParams& batch) {
  auto conn = dbpg::New(c.Host());
  if (!conn) {
    response::ErrorConnect(c, {response::WithErrors({conn.error()})});
    return;
  }
  SaveParametersByStruct(c, *conn, batch);
}

void SaveParametersByStruct(httpserver::Context& c, dbpg::Conn& conn, const SaveParams& batch) {
  auto json = global::RecordToJson(batch);
  // A batch that cannot be written as JSON is answered before any statement is prepared.
  if (!json) {
    response::Error(c, kSaveFailed, {response::WithErrors({json.error()})});
    return;
  }
  conn.Add(kSaveParams);
  conn.SetParam("jsonParam", std::move(*json));
  auto result = dbpg::QueryFirstText(conn);
  if (!result) {
    response::ErrorQuery(c, {response::WithMessage(std::string(kSaveFailed)), response::WithErrors({result.error()})});
    return;
  }
  // The statement ran but gave no text. This is told apart from a failing statement above, which
  // goes through ErrorQuery with its cause.
  if (!*result) {
    response::Error(c, kSaveFailed);
    return;
  }
  // Only "error" is read here: every other key goes to the client inside the object.
  api::request::AnswerOutcome(c, common::ReadResult(**result, batch.IdObj, {.notices = false, .menu = {}}));
}

}  // namespace tarvik::services::ext
