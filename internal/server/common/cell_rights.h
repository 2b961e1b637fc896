#pragma once
// The cell rights and decorations that engine v2 asks of the database: each is a named SQL text
// that gets a cell's context as bound values and answers one flag in row 1, column 1. No row, a
// value that is no flag or a failure counts as false; the error goes back beside it, and the
// caller decides what a failed right means. Connections as in named_query.h: one per call, from
// db (a database id, or a Conn the caller holds), given back on every path.

#include <boost/json/object.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/server/common/config_param.h"
#include "internal/server/common/conn_source.h"
#include "internal/server/dbpg/fill.h"
#include "pkg/global/error.h"

namespace tarvik::common {

// The values a cell predicate binds; what a caller leaves unset is bound empty or 0.
struct CellContext {
  std::string idObj;      // document id
  int64_t idPrmt = 0;     // the table parameter
  std::string vVl;        // the cell's value
  std::string tblprmt;    // storage table
  std::string attrprmt;   // storage column
  int64_t iddcttype = 0;  // type code
  std::string idrow;      // row id
  int64_t idcol = 0;      // the column's parameter (of its parts for composite and range cells)
  std::string idGrown;    // the document's organisation
  std::string userId;
  int64_t idServ = 0;   // service id
  int64_t rangeid = 0;  // parameter id of the parts of a composite or range column
  TextMap dopparam;     // further values (engine v2 only)
};

// The common set, bound by every predicate: :idObj, :idPrmt, :vVl, :tblprmt, :attrprmt,
// :iddcttype, :idrow, :idcol, :idGrown, :userId, :rangeid.
dbpg::ParamMap CellParams(const CellContext& c);

// "doc GetEdit ver2", also binding :dopparam (the map as a JSON object).
global::Result<bool> GetEdit(const CellContext& c, const ConnSource& db);
// "serv GetEdit", binding :idServ in place of :idObj.
global::Result<bool> GetEditServV2(const CellContext& c, const ConnSource& db);
// "doc GetAdd": may rows be added to the table.
global::Result<bool> GetAdd(const CellContext& c, const ConnSource& db);
// "doc GetDelTable": may rows be deleted from the table.
global::Result<bool> GetDelTable(const CellContext& c, const ConnSource& db);
// "doc GetVisibleCell": is the cell shown.
global::Result<bool> GetVisibleCell(const CellContext& c, const ConnSource& db);
// "doc GetSumColumnView": is the column's sum shown.
global::Result<bool> GetSumColumnView(const CellContext& c, const ConnSource& db);
// "doc GetTextDecorationLineThrough", run as the kind its text reads as (a change may stand there).
global::Result<bool> GetTextDecorationLineThrough(const CellContext& c, const ConnSource& db);
// "doc GetDecoration cells", also binding :decorationCondition (a decoration's condition) and
// :postdata (the row's cells by column, as a JSON object; engine v2 passes an empty one).
global::Result<bool> GetDecorationCells(const CellContext& c, std::string_view condition,
                                        const boost::json::object& postdata, const ConnSource& db);

}  // namespace tarvik::common
