#pragma once
// Operations on a whole service table besides reading and editing it: deleting every row the user
// sees (POST /services/:idServ/tables/:idTable/delete-all-rows), the export of every row to an XLSX
// workbook stored as a generated file of one day (".../export"), and the user's column set and
// column grouping (".../set-columns", ".../set-groups"), kept by the database per user and table.
//
// A table is read by the engine its page is read with: engine v2 of the table engine (kind "serv")
// when its configuration's versionTable is 2, the services' own engine (TableEngine) otherwise.
// Connections: the engines take their own; the handler takes one connection of the request's
// database afterwards, never cancelled by the client going.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/config_param.h"
#include "internal/server/common/program.h"
#include "internal/server/common/table.h"
#include "internal/server/doc/table_operations.h"
#include "internal/server/serv/engines.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::serv {

// The body of deleting all rows and, completed by the server, the JSON the database gets.
struct TableDeleteAllRowsRequest {
  std::string IdServ;                                              // "id_serv": from the path
  std::string IdOrg;                                               // "id_org": from the query
  std::string IdPrmt;                                              // "id_param": from the path
  std::string Filter;                                              // "filter"
  std::optional<std::map<std::string, std::string>> CustomFilter;  // "customFilter", null when absent
  std::vector<std::string> IdRow;                                  // "id_row": the rows read
  std::string UserId;                                              // "userId": the caller

  static const global::JsonRecord<TableDeleteAllRowsRequest>& JsonFields();
};

// The answer of an export.
struct TableExportResult {
  std::string Id;        // "id": the linked_files row
  std::string FileName;  // "fileName": "Table.xlsx"
  int64_t Size = 0;      // "size": bytes

  static const global::JsonRecord<TableExportResult>& JsonFields();
};

using TableSetColumnsPayload = doc::TableSetColumnsPayload;
using TableSetGroupsPayload = doc::TableSetGroupsPayload;

// Fills table with every row its filters let through, by engine v2 for a versionTable 2
// configuration, by engine otherwise.
global::Status ReadAllRows(std::string_view userId, common::Table& table, common::ConfigParam cp,
                           const TableCall& call, const TableEngine& engine);

// Over getTable.
httpserver::Handler TableDeleteAllRows(common::IProgram& program);
httpserver::Handler TableDeleteAllRows(common::IProgram& program, TableEngine engine);
httpserver::Handler TableExport(common::IProgram& program);
httpserver::Handler TableExport(common::IProgram& program, TableEngine engine);
httpserver::Handler TableSetColumns(common::IProgram& program);
httpserver::Handler TableSetGroups(common::IProgram& program);

}  // namespace tarvik::serv
