#pragma once
// Descriptor lookups of documents: a parameter's descriptor (PD), a document's (ObjectInfo), a
// class's (ClassInfo), a user's rights on a parameter (StateParam) and whether a user may open
// an object. Each takes one connection from db for the call (a database id, or a Conn the caller
// holds: internal/server/common/conn_source.h) and gives it back before it returns; none answers
// a request: they return a value beside an error and the caller decides. All but IsAccessClass
// answer once a request for equal arguments (dbpg/request_memo.h).

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/server/common/config_param.h"
#include "internal/server/common/descriptors.h"
#include "pkg/global/error.h"

namespace tarvik::doc {

using common::ConnSource;
using common::ObjectInfo;
using common::StateParam;

// The descriptor of a parameter. Its JSON keys match ignoring letter case, at every level.
struct PD {
  std::string Face;             // "face"
  std::string Format;           // "format"
  std::string IdClsRoot;        // "id_cls_root"
  std::string QuerySelect;      // "queryselect"
  std::string NamePrmt;         // "namePrmt"
  std::string Ref;              // "ref"
  int64_t Bind = 0;             // "bind": replaced by the parameter's row
  std::string Default;          // "default"
  std::string Value;            // "value"
  std::string Depend;           // "depend"
  std::string Sort;             // "sort"
  std::string SaveTable;        // "saveTable": the table the value is saved in
  std::string SaveTableColumn;  // "saveTableColumn": the column the value is saved in
  bool Visible = false;         // "visible"
  int64_t Type = 0;             // "type": the type code, replaced by the parameter's row
  std::string OnChangeQuery;    // "onChangeQuery"
  std::string Reselection;      // "reselection"
  std::string Readonly;         // "readonly"
  StateParam State;             // "State"

  static const global::JsonRecord<PD>& JsonFields();
};

// The descriptor of a class: the columns of the named text "GetParamCLS".
struct ClassInfo {
  bool systemWide = false;
  std::string srt;
  std::string id_obj;
  bool sortDesc = false;
  bool sortBySort = false;
};

inline constexpr std::string_view kErrPD = "ошибка";
inline constexpr std::string_view kErrInvalidUuid = "невалидный uuid";

// Runs "GetParamPD" with :id_prmt and decodes row 1, column 1 (JSON). No row: the error
// kErrPD. A text that does not decode (a NULL too) gives what decoded and no error; otherwise
// Type and Bind are then read from the parameter's row in "parameter" (id_dct_type, bind or 0).
// Connection and statement errors come back as the data access layer gives them, with an empty
// descriptor.
global::Result<PD> GetParamPD(int64_t prmtId, const ConnSource& db);
// The same for a service parameter: "GetParamPDServ" and the table p_serv.
global::Result<PD> GetParamPDServ(int64_t prmtId, const ConnSource& db);

// The document's descriptor (common::GetParamOBJ).
global::Result<ObjectInfo> GetParamOBJ(std::string_view docId, const ConnSource& db);

// Runs "GetParamCLS" with :id_cls and fills the descriptor from row 1 by column name. No row:
// kErrEmpty; connection and statement errors as they come; an empty descriptor on every error.
global::Result<ClassInfo> GetParamCLS(int64_t clsId, const ConnSource& db);
// The same on a pooled connection of the database whose wait and statement stop cancels.
global::Result<ClassInfo> GetParamCLS2(int64_t clsId, std::stop_token stop, const std::string& databaseId);

// "select pparam.get_param_state(...)" with the four ids and the parameter id; row 1, column 1
// decoded as the rights (what does not decode is false, no error). Errors: kErrConnect and
// kErrDatabase, with all three flags false.
global::Result<StateParam> GetStateParam(std::string_view userId, std::string_view orgId, std::string_view clsId,
                                         std::string_view stageId, int64_t prmtId, const ConnSource& db);

// Whether the user may open the object ("select pobj.is_access_class(...)", row 1, column 1).
// An object id that is no UUID gives false and kErrInvalidUuid without asking the database;
// kErrConnect and kErrDatabase (also for a user id that is no UUID) give false.
global::Result<bool> IsAccessClass(std::string_view userId, std::string_view objId, const ConnSource& db);

}  // namespace tarvik::doc
