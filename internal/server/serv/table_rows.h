#pragma once
// Rows of a service table (kept per service and user in object_relation_count_service):
// POST /service/tableRows/:idServ/:idPrmt adds empty rows or rows for chosen objects, DELETE on
// the same path deletes chosen rows, POST /service/addAll adds every row of the table's selection
// list, POST /service/getTabs lists the tabs of a selection dialogue. The stored functions of
// pserv and the named texts do the work; the handlers bind the request and answer the JSON
// result under the service id, reading only its "error".
//
// Connections: one of the request's database per request, never cancelled by the client going;
// adding all takes it after the selection list has run on its own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/program.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/models/card_edit.h"
#include "internal/server/serv/engines.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::serv {

// The body of an addition; "id_obj" and "id_param" default to the path.
struct options {
  int64_t Count = 0;                 // "count": empty rows to add
  std::vector<std::string> Objects;  // "objects": the objects to add rows for
  int64_t Mode = 0;                  // "mode": 0 empty rows; 2 and 3 are not served for services
  std::string Org;                   // "org": not used
  std::string Id;                    // "id_obj", omitted when empty: the service
  std::string IdPrmt;                // "id_param", omitted when empty: the table parameter
  std::string IdOrg;                 // "id_org", omitted when empty: the organisation

  static const global::JsonRecord<options>& JsonFields();
};

// The body of adding all and the JSON the database gets; all but "filter", "customFilter" and
// "buttonAddId" are left out when empty, an absent "customFilter" is written as null.
struct MassChange {
  std::string IdServ;                                              // "id_serv"
  std::string IdCol;                                               // "id_col"
  std::vector<std::string> IdRow;                                  // "id_row": the rows added
  std::string IdObj;                                               // "id_obj"
  std::string IdOrg;                                               // "id_org"
  std::string IdPrmt;                                              // "id_param": the listed parameter
  std::string Value;                                               // "value"
  std::string Filter;                                              // "filter": the list's search
  std::optional<std::map<std::string, std::string>> CustomFilter;  // "customFilter"
  std::string UserId;                                              // "userId": always the caller
  std::string ButtonAddId;                                         // "buttonAddId"

  static const global::JsonRecord<MassChange>& JsonFields();
};

// One tab of a selection dialogue, {"id", "title"}.
using TabItem = models::TabItem;

httpserver::Handler TableAdd(common::IProgram& program);
httpserver::Handler TableDel(common::IProgram& program);
// Over getListAll.
httpserver::Handler TableAddAll(common::IProgram& program);
httpserver::Handler TableAddAll(common::IProgram& program, ListEngine engine);
httpserver::Handler GetTabs(common::IProgram& program);

// The answer to a row function's result on conn under the service id: {<id>: {}} for no row, "OK"
// for NULL or an empty text, the error for an "error", else the object (text that is no JSON
// object reads as an empty one).
void AnswerRowFunction(httpserver::Context& c, const dbpg::Conn& conn, std::string_view servId);

}  // namespace tarvik::serv
