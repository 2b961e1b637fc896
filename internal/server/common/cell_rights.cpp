/*
 * Asks the database yes-or-no questions about one cell, each through a named SQL text. CellParams
 * turns the context into the shared set of bound values, a predicate may add or swap its own, and
 * Ask packs title, values and query kind for AskFlag, whose result goes back unchanged.
 */
#include "internal/server/common/cell_rights.h"

#include "internal/server/common/named_query.h"

namespace tarvik::common {

dbpg::ParamMap CellParams(const CellContext& c) {
  return {
      {"idObj", c.idObj},       {"idPrmt", c.idPrmt},       {"vVl", c.vVl},         {"tblprmt", c.tblprmt},
      {"attrprmt", c.attrprmt}, {"iddcttype", c.iddcttype}, {"idrow", c.idrow},     {"idcol", c.idcol},
      {"idGrown", c.idGrown},   {"userId", c.userId},       {"rangeid", c.rangeid},
  };
}

namespace {

global::Result<bool> Ask(std::string_view title, dbpg::ParamMap params, const ConnSource& db,
                         dbpg::QueryType kind = dbpg::QueryType::Select) {
  return AskFlag({title, std::move(params), kind}, db);
}

}  // namespace

global::Result<bool> GetEdit(const CellContext& c, const ConnSource& db) {
  auto params = CellParams(c);
  // CellParams leaves dopparam out, so it is added here; the other predicates ignore it even when
  // the caller filled it.
  params.emplace("dopparam", c.dopparam);
  return Ask("doc GetEdit ver2", std::move(params), db);
}

global::Result<bool> GetEditServV2(const CellContext& c, const ConnSource& db) {
  auto params = CellParams(c);
  // The service text is given idServ as its identity, so the document id that CellParams put in is
  // taken out.
  params.erase("idObj");
  params.emplace("idServ", c.idServ);
  return Ask("serv GetEdit", std::move(params), db);
}

global::Result<bool> GetAdd(const CellContext& c, const ConnSource& db) { return Ask("doc GetAdd", CellParams(c), db); }

global::Result<bool> GetDelTable(const CellContext& c, const ConnSource& db) {
  return Ask("doc GetDelTable", CellParams(c), db);
}

global::Result<bool> GetVisibleCell(const CellContext& c, const ConnSource& db) {
  return Ask("doc GetVisibleCell", CellParams(c), db);
}

global::Result<bool> GetSumColumnView(const CellContext& c, const ConnSource& db) {
  return Ask("doc GetSumColumnView", CellParams(c), db);
}

global::Result<bool> GetTextDecorationLineThrough(const CellContext& c, const ConnSource& db) {
  // Ask would run the text as a Select by default; this is the one predicate that overrides the
  // kind.
  return Ask("doc GetTextDecorationLineThrough", CellParams(c), db, dbpg::QueryType::Detect);
}

global::Result<bool> GetDecorationCells(const CellContext& c, std::string_view condition,
                                        const boost::json::object& postdata, const ConnSource& db) {
  auto params = CellParams(c);
  // The condition travels as a bound value and is not spliced into the SQL text.
  params.emplace("decorationCondition", condition);
  params.emplace("postdata", postdata);
  return Ask("doc GetDecoration cells", std::move(params), db);
}

}  // namespace tarvik::common
