#include "internal/server/doc/predicates.h"

#include "internal/server/common/named_query.h"

namespace tarvik::doc {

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

global::Result<bool> Flag(std::string_view title, const dbpg::SqlContext& c, const std::string& databaseId) {
  return common::AskFlag(Ask(title, ContextParams(c)), databaseId);
}

}  // namespace

global::Result<bool> GetEdit(const dbpg::SqlContext& c, const std::string& databaseId) {
  return Flag("doc GetEdit", c, databaseId);
}

global::Result<bool> GetView(const dbpg::SqlContext& c, const std::string& databaseId) {
  auto params = ContextParams(c);
  params.emplace("idprmtserv", c.IdPrmtServ != 0 ? c.IdPrmtServ : c.IdServ);
  return common::AskFlag(Ask("doc GetView", std::move(params)), databaseId);
}

global::Result<bool> GetAdd(const dbpg::SqlContext& c, const std::string& databaseId) {
  return Flag("doc GetAdd", c, databaseId);
}

global::Result<bool> GetDelTable(const dbpg::SqlContext& c, const std::string& databaseId) {
  return Flag("doc GetDelTable", c, databaseId);
}

global::Result<bool> GetVisibleCell(const dbpg::SqlContext& c, const std::string& databaseId) {
  return Flag("doc GetVisibleCell", c, databaseId);
}

global::Result<bool> GetBackgroundEdit(const dbpg::SqlContext& c, const std::string& databaseId) {
  return Flag("doc GetBackgroundEdit", c, databaseId);
}

global::Result<bool> GetDecorationCells(const dbpg::SqlContext& c, std::string_view condition,
                                        const boost::json::object& postdata, const std::string& databaseId) {
  auto params = ContextParams(c);
  params.emplace("decorationCondition", condition);
  params.emplace("postdata", postdata);
  return common::AskFlag(Ask("doc GetDecoration cells", std::move(params)), databaseId);
}

global::Result<bool> GetTextDecorationLineThrough(const dbpg::SqlContext& c, const std::string& databaseId) {
  return Flag("doc GetTextDecorationLineThrough", c, databaseId);
}

global::Result<bool> GetEditPredefinedObject(const dbpg::SqlContext& c, const std::string& databaseId) {
  return Flag("doc GetEditPredefinedObject", c, databaseId);
}

global::Result<bool> GetExecutionEdit(const dbpg::SqlContext& c, const std::string& databaseId) {
  return Flag("doc GetExecutionEdit", c, databaseId);
}

global::Result<bool> GetEditServ(const dbpg::SqlContext& c, const std::string& databaseId) {
  auto params = ContextParams(c);
  params.erase("idObj");
  params.emplace("idServ", c.IdServ);
  return common::AskFlag(Ask("serv GetEdit", std::move(params)), databaseId);
}

global::Result<bool> GetDecoration(const dbpg::SqlContext& c, std::string_view condition,
                                   const std::string& databaseId) {
  auto params = ContextParams(c);
  params.emplace("decorationCondition", condition);
  return common::AskFlag(Ask("doc GetDecoration", std::move(params)), databaseId);
}

global::Result<std::string> GetNotificators(const dbpg::SqlContext& c, const std::string& databaseId) {
  return common::AskText(Ask("doc GetNotificators", ContextParams(c)), databaseId);
}

}  // namespace tarvik::doc
