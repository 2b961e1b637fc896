#pragma once
// The per-parameter and per-cell predicates of the card, engine v1 and the service forms: each
// asks one named SQL text one question with the ids of a dbpg::SqlContext bound, and reads row 1,
// column 1 of the answer. The kind of statement (a query or a change) is read from the text. No
// row, NULL or a value that is no flag is false; a failure (no connection, a missing title, a
// failing statement) is false and its error, and the caller decides. Connections as in
// internal/server/common/named_query.h: one per call from db (a database id, or a Conn the
// caller holds, for a call inside a handler), given back on every path.

#include <boost/json/object.hpp>
#include <string>
#include <string_view>

#include "internal/server/common/conn_source.h"
#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/named_sql.h"
#include "pkg/global/error.h"

namespace tarvik::doc {

using common::ConnSource;

// The common set, bound by every predicate: :idObj (IdObj), :idPrmt (IdPrmt), :vVl (Value),
// :tblprmt (TblPrmt), :attrprmt (AttrPrmt), :iddcttype (TypePrmt), :idrow (IdObjRltCnt),
// :idcol (IdCol), :idGrown (IdGrown), :userId (UserId), :rangeid (RangeId).
dbpg::ParamMap ContextParams(const dbpg::SqlContext& c);

// The titles of the flag predicates that bind the common set alone.
inline constexpr std::string_view kGetEdit = "doc GetEdit";
inline constexpr std::string_view kGetVisibleCell = "doc GetVisibleCell";
inline constexpr std::string_view kGetBackgroundEdit = "doc GetBackgroundEdit";
inline constexpr std::string_view kGetTextDecorationLineThrough = "doc GetTextDecorationLineThrough";
inline constexpr std::string_view kGetEditPredefinedObject = "doc GetEditPredefinedObject";
inline constexpr std::string_view kGetExecutionEdit = "doc GetExecutionEdit";

// The question a predicate asks, for asking many together (common::AskFlags): that of one of the
// titles above, and that of GetDecorationCells.
common::Question CellQuestion(std::string_view title, const dbpg::SqlContext& c);
common::Question DecorationCellsQuestion(const dbpg::SqlContext& c, std::string_view condition,
                                         const boost::json::object& postdata);

// "doc GetEdit": may the user edit the value.
global::Result<bool> GetEdit(const dbpg::SqlContext& c, const ConnSource& db);
// "doc GetView": may the user see the parameter; also :idprmtserv, IdPrmtServ when it is not 0,
// else IdServ.
global::Result<bool> GetView(const dbpg::SqlContext& c, const ConnSource& db);
// "doc GetAdd": may rows be added to the table.
global::Result<bool> GetAdd(const dbpg::SqlContext& c, const ConnSource& db);
// "doc GetDelTable": may rows be deleted from the table.
global::Result<bool> GetDelTable(const dbpg::SqlContext& c, const ConnSource& db);
// "doc GetVisibleCell": is the cell shown.
global::Result<bool> GetVisibleCell(const dbpg::SqlContext& c, const ConnSource& db);
// "doc GetBackgroundEdit": does the edit background apply.
global::Result<bool> GetBackgroundEdit(const dbpg::SqlContext& c, const ConnSource& db);
// "doc GetDecoration cells": does the decoration apply to the cell; also :decorationCondition and
// :postdata (the caller's JSON object).
global::Result<bool> GetDecorationCells(const dbpg::SqlContext& c, std::string_view condition,
                                        const boost::json::object& postdata, const ConnSource& db);
// "doc GetTextDecorationLineThrough": is the cell struck through.
global::Result<bool> GetTextDecorationLineThrough(const dbpg::SqlContext& c, const ConnSource& db);
// "doc GetEditPredefinedObject": may a predefined object's row be edited.
global::Result<bool> GetEditPredefinedObject(const dbpg::SqlContext& c, const ConnSource& db);
// "doc GetExecutionEdit": may the cell be edited in an execution document.
global::Result<bool> GetExecutionEdit(const dbpg::SqlContext& c, const ConnSource& db);
// "serv GetEdit": may the user edit a service table cell; :idServ (IdServ) in place of :idObj.
global::Result<bool> GetEditServ(const dbpg::SqlContext& c, const ConnSource& db);
// "doc GetDecoration": does the decoration apply to the header value; also :decorationCondition.
global::Result<bool> GetDecoration(const dbpg::SqlContext& c, std::string_view condition, const ConnSource& db);
// "doc GetNotificators": the notice shown with the value, row 1, column 1 as text; NULL and no
// row give the empty text without an error.
global::Result<std::string> GetNotificators(const dbpg::SqlContext& c, const ConnSource& db);

}  // namespace tarvik::doc
