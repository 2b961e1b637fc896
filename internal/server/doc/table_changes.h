#pragma once
// Rows of a document's table parameter: POST /doc/tableRows/:idDoc/:idPrmt adds empty rows, rows
// for chosen objects or one row that is a newly created object; DELETE on the same path deletes
// chosen rows; POST /doc/addAll adds every selectable row of the table's selection list; POST
// /documents/:idDoc/tables/:idTable/save-param saves one cell. The rows live in the database and
// are written by the stored functions of pparam; these handlers check the user's right, turn
// the client's choice into the argument texts those functions expect and answer their result
// by the result protocol, each honouring its own control keys.
//
// Connections: adding, deleting and saving a cell take two connections of the request's
// database as one lease (the statements, then the menu or the re-save after a database message
// on the second); adding all takes one, after the selection list has run on its own. Lookups
// and predicates run nested on them. A new object and the values copied into it are made in one
// transaction: a failure part-way leaves nothing behind.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "internal/server/common/config_param.h"
#include "internal/server/common/program.h"
#include "internal/server/common/selection_list.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/common/selection_list_ids.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/context.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

// The body of an addition.
struct TableAddRequest {
  int64_t Count = 0;           // "count": empty rows to add
  boost::json::value Objects;  // "objects": the chosen objects, used only when it is a list
  int64_t Mode = 0;            // "mode": 2 and 3 create a new object (3 in "org")
  std::string Org;             // "org"

  static const global::JsonRecord<TableAddRequest>& JsonFields();
};

// The body of a deletion; only "rows" is read.
struct TableDelRequest {
  std::string IdObj;         // "id_obj", omitted when empty
  std::string IdPrmt;        // "id_param", omitted when empty
  std::string IdCls;         // "id_cls", omitted when empty
  std::string IdOrg;         // "id_org", omitted when empty
  boost::json::array Rows;   // "rows": row ids, normally texts

  static const global::JsonRecord<TableDelRequest>& JsonFields();
};

httpserver::Handler TableAdd(common::IProgram& program);
httpserver::Handler TableDel(common::IProgram& program);

// The rows of a parameter's selection list (GetListAll of selection_lists.h, which the route
// table serves as TableAddAll(program)): fills list from the configuration of the parameter whose
// values are listed, every row when all is set, on the database of databaseId.
using ListSource = std::function<global::Status(const common::ConfigParam& config, const common::SelectionListIds& ids,
                                                common::SelectionList& list, const std::string& userId, bool all,
                                                const std::string& databaseId)>;
httpserver::Handler TableAddAll(common::IProgram& program, ListSource source);

// What a column integration is given.
struct ColumnIntegrationCall {
  common::IProgram& program;
  httpserver::Context& c;
  const std::string& docId;
  const std::string& rowId;
  const std::string& userId;
  // The save's two connections; the integration runs on them, never on a new lease.
  dbpg::Conn& main;
  dbpg::Conn& second;
};
// An integration run in place of a cell's save; it answers the request itself.
using ColumnIntegrationOp = std::function<void(ColumnIntegrationCall&)>;
// Column parameter id to its integration.
using ColumnIntegrations = std::map<int64_t, ColumnIntegrationOp>;

// The column integrations this server runs: 20004073 sends the test request of a 1C exchange
// setting's table row.
const ColumnIntegrations& FixedColumnIntegrations();

httpserver::Handler TableUpdate(common::IProgram& program);
httpserver::Handler TableUpdate(common::IProgram& program, ColumnIntegrations integrations);

}  // namespace tarvik::doc
