#pragma once
// Lookups the card and both table engines share: the descriptor of a document (GetParamOBJ), its
// class and state (GetObjectClass), a user's rights on a parameter (GetStateParam) and the column
// descriptions of a parameter list (GetParamDoc). Each takes one connection from db for the call
// (a database id, or a Conn the caller holds; named_query.h) and answers a value beside an error;
// nothing is answered or logged here. The first three answer once a request for equal arguments
// (dbpg/request_memo.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/config_param.h"
#include "internal/server/common/conn_source.h"
#include "internal/server/common/type_asp.h"
#include "pkg/global/error.h"

namespace tarvik::dbpg {
class Conn;
}

namespace tarvik::common {

// The descriptor of a document: one field per column of the named text "GetParamOBJ".
struct ObjectInfo {
  std::string id_grown;  // the document's organisation
  bool systemWide = false;
  std::string srt;
  std::string id_stage;  // the document's workflow state
  int64_t id_cls = 0;    // its class
  std::string id_obj;
  int64_t id_cls_own = 0;  // class of the owner object, 0 for none
  std::string id_obj_own;  // the owner object, empty for none
  int64_t act = 0;
  int64_t fix = 0;
  bool versioning = false;
  bool execution = false;  // the document is an execution document
  std::string executionBasa;
  bool isExecution = false;
};

// Runs "GetParamOBJ" with :id_obj and fills the descriptor from row 1 by column name (texts as
// the cell reader gives them, numbers and flags 0 and false when missing). Errors, each with an
// empty descriptor: kErrConnect, kErrDatabase, and kErrEmpty when no row comes back.
global::Result<ObjectInfo> GetParamOBJ(std::string_view docId, const ConnSource& db);

// The class and workflow state of a document: "getidclsbyidobj" with :id_obj, row 1 by column
// name; found is false when no row comes back. Connection and statement errors as they come.
struct ObjectClass {
  bool found = false;
  int64_t id_cls = 0;
  std::string id_stage;
};
global::Result<ObjectClass> GetObjectClass(std::string_view docId, const ConnSource& db);

// The stage a service's parameters are asked their rights at: a service has no stages.
inline constexpr std::string_view kServiceStageId = "fc9caf8e-a69c-4e07-b61b-c52da5e68c71";

// Runs the named text "get_param_state" with :userid, :idorg, :idcls, :idetap (texts) and
// :idprmt, and decodes row 1, column 1 as the rights' JSON (what does not decode is false and no
// error). A failing connection or statement gives all false and that error.
global::Result<StateParam> GetStateParam(std::string_view userId, std::string_view orgId, std::string_view clsId,
                                         std::string_view stageId, int64_t prmtId, const ConnSource& db);
// The rights in row 1, column 1 of the last result of conn: JSON keys edit, view, visible; no
// row, NULL or text that does not decode leaves the flags it does not set false.
StateParam ReadStateParam(const dbpg::Conn& conn);

// Loads "getParamDoc" with a context of the five ids (document, parameter, organisation, user,
// service), binds :id_serv, :userid, :id_prmt, :idorg, :id_obj, :id_grown (the organisation
// again) and :idservobj (the service's object), and decodes row 1, column 1, a JSON list of
// column descriptions as text. NULL gives the empty list, no error. Errors: kErrConnect and
// kErrDatabase with an empty list; no row: an empty list and kErrEmpty; a first cell that is
// neither text nor NULL: an empty list and an error; text that does not decode: what decoded
// and the decoding error.
// Row 1, column 1 of conn's result (there is one) as a JSON list of column descriptions: NULL is the
// empty list, no error; a cell that is no text an empty list and an error naming title; text that
// does not decode what decoded and the decoding error.
global::Result<std::vector<TypeASP>> DecodeColumnList(const dbpg::Conn& conn, std::string_view title);

global::Result<std::vector<TypeASP>> GetParamDoc(std::string_view userId, std::string_view docId,
                                                 std::string_view orgId, std::string_view servObj, int64_t servId,
                                                 int64_t prmtId, const ConnSource& db);

}  // namespace tarvik::common
