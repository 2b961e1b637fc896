/*
 * Turns a cell or parameter context into bound parameters and asks a named SQL text for a flag or,
 * in GetNotificators, for a text. ContextParams builds the common map, Ask joins it with a title
 * into a Question, and common::AskFlag or common::AskText puts that to the database through db.
 * Flag predicates that need just the common set go through Flag; the others change the map first.
 * CellQuestion and DecorationCellsQuestion stop before the asking, so a caller can gather several
 * questions and ask them together.
 */
#include "internal/server/doc/predicates.h"

#include "internal/server/common/named_query.h"

namespace tarvik::doc {

// Builds a new map on each call, so the predicates below can add or erase keys without affecting
// one another.
dbpg::ParamMap ContextParams(const dbpg::SqlContext& c) {
  return {
      {"idObj", c.IdObj},       {"idPrmt", c.IdPrmt},      {"vVl", c.Value},         {"tblprmt", c.TblPrmt},
      {"attrprmt", c.AttrPrmt}, {"iddcttype", c.TypePrmt}, {"idrow", c.IdObjRltCnt}, {"idcol", c.IdCol},
      {"idGrown", c.IdGrown},   {"userId", c.UserId},      {"rangeid", c.RangeId},
  };
}

namespace {

common::Question Ask(std::string_view title, dbpg::ParamMap params) {
  return {title, std::move(params), dbpg::QueryType::Detect};
}

global::Result<bool> Flag(std::string_view title, const dbpg::SqlContext& c, const ConnSource& db) {
  return common::AskFlag(CellQuestion(title, c), db);
}

}  // namespace

common::Question CellQuestion(std::string_view title, const dbpg::SqlContext& c) { return Ask(title, ContextParams(c)); }

common::Question DecorationCellsQuestion(const dbpg::SqlContext& c, std::string_view condition,
                                         const boost::json::object& postdata) {
  auto params = ContextParams(c);
  params.emplace("decorationCondition", condition);
  params.emplace("postdata", postdata);
  return Ask("doc GetDecoration cells", std::move(params));
}

global::Result<bool> GetEdit(const dbpg::SqlContext& c, const ConnSource& db) { return Flag(kGetEdit, c, db); }

global::Result<bool> GetView(const dbpg::SqlContext& c, const ConnSource& db) {
  auto params = ContextParams(c);
  // With IdPrmtServ 0 and IdServ 7 this binds 7; with IdPrmtServ 3 it binds 3, whatever IdServ
  // holds.
  params.emplace("idprmtserv", c.IdPrmtServ != 0 ? c.IdPrmtServ : c.IdServ);
  return common::AskFlag(Ask("doc GetView", std::move(params)), db);
}

global::Result<bool> GetAdd(const dbpg::SqlContext& c, const ConnSource& db) { return Flag("doc GetAdd", c, db); }

global::Result<bool> GetDelTable(const dbpg::SqlContext& c, const ConnSource& db) {
  return Flag("doc GetDelTable", c, db);
}

global::Result<bool> GetVisibleCell(const dbpg::SqlContext& c, const ConnSource& db) {
  return Flag(kGetVisibleCell, c, db);
}

global::Result<bool> GetBackgroundEdit(const dbpg::SqlContext& c, const ConnSource& db) {
  return Flag(kGetBackgroundEdit, c, db);
}

global::Result<bool> GetDecorationCells(const dbpg::SqlContext& c, std::string_view condition,
                                        const boost::json::object& postdata, const ConnSource& db) {
  // Built by the same function that serves batched asking, so a single question and a batched one
  // bind the same names.
  return common::AskFlag(DecorationCellsQuestion(c, condition, postdata), db);
}

global::Result<bool> GetTextDecorationLineThrough(const dbpg::SqlContext& c, const ConnSource& db) {
  return Flag(kGetTextDecorationLineThrough, c, db);
}

global::Result<bool> GetEditPredefinedObject(const dbpg::SqlContext& c, const ConnSource& db) {
  return Flag(kGetEditPredefinedObject, c, db);
}

global::Result<bool> GetExecutionEdit(const dbpg::SqlContext& c, const ConnSource& db) {
  return Flag(kGetExecutionEdit, c, db);
}

global::Result<bool> GetEditServ(const dbpg::SqlContext& c, const ConnSource& db) {
  auto params = ContextParams(c);
  // The erase acts on this call's own map; idServ then takes the place of idObj, and the other
  // common names stay bound.
  params.erase("idObj");
  params.emplace("idServ", c.IdServ);
  return common::AskFlag(Ask("serv GetEdit", std::move(params)), db);
}

// Unlike GetDecorationCells, this runs another text and binds no postdata, so a header
// decoration's text cannot count on that name.
global::Result<bool> GetDecoration(const dbpg::SqlContext& c, std::string_view condition, const ConnSource& db) {
  auto params = ContextParams(c);
  params.emplace("decorationCondition", condition);
  return common::AskFlag(Ask("doc GetDecoration", std::move(params)), db);
}

global::Result<std::string> GetNotificators(const dbpg::SqlContext& c, const ConnSource& db) {
  return common::AskText(Ask("doc GetNotificators", ContextParams(c)), db);
}

}  // namespace tarvik::doc
