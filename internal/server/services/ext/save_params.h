#pragma once
// Saving several parameter values and table cells of one document in one call of the database
// function pparam.save_params: the batch route POST /doc/saveParams and the integrations that
// fill a document from outside.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/context.h"

namespace tarvik::services::ext {

// One parameter value of the batch.
struct ParamValue {
  std::string IdParam;  // "id_param"
  std::string Value;    // "value"

  static const global::JsonRecord<ParamValue>& JsonFields();
};

// One table cell of the batch.
struct TableValue {
  std::string IdTable;  // "id_table": the table parameter
  std::string IdRow;    // "id_row"
  std::string IdCol;    // "id_col"
  std::string Value;    // "value"

  static const global::JsonRecord<TableValue>& JsonFields();
};

// The batch, every member always written, a missing list as null.
struct SaveParams {
  std::string IdObj;                               // "id_obj"
  std::optional<std::vector<ParamValue>> Params;   // "params"
  std::optional<std::vector<TableValue>> Tables;   // "tables"
  std::string UserId;                              // "userId": the user the values are saved for
  std::string Note;                                // "note": for the database

  static const global::JsonRecord<SaveParams>& JsonFields();
};

// The record of a request body; a body that does not bind wholly is the error.
global::Expected<SaveParams> DecodeSaveParams(std::string_view body);

// Runs the batch on a connection of the request's database and answers: the result object
// under the document id, an error with the result's "error", or the failure (no connection,
// a failing statement, no result: "Ошибка при изменении значения").
void SaveParametersByStruct(httpserver::Context& c, const SaveParams& batch);
// The same on a connection the caller holds.
void SaveParametersByStruct(httpserver::Context& c, dbpg::Conn& conn, const SaveParams& batch);

}  // namespace tarvik::services::ext
