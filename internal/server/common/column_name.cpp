// Column captions from the SQL text that a column's configuration carries in "columnName".

#include "internal/server/common/config_param.h"
#include "internal/server/dbpg/conn.h"

namespace tarvik::common {
namespace {

// Runs sql (configuration, not a title) with the bound values; the caption or the default.
std::string CaptionQuery(const std::string& sql, std::string_view defaultCaption, const std::string& databaseId,
                         std::initializer_list<std::pair<const char*, dbpg::Param>> params) {
  if (sql.empty()) return std::string(defaultCaption);
  auto conn = dbpg::NewConnection({}, databaseId);
  if (!conn) return std::string(defaultCaption);
  conn->Add(sql);
  for (const auto& [name, value] : params) conn->SetParam(name, value);
  if (!conn->Exec(dbpg::QueryType::Select) || conn->Count == 0) return std::string(defaultCaption);
  return conn->Vls(1, 1);
}

}  // namespace

std::string ConfigParam::GetColumnName(std::string_view defaultCaption, std::string_view docId,
                                       const std::string& databaseId) const {
  return CaptionQuery(ColumnName, defaultCaption, databaseId, {{"id_obj", docId}, {"id_prmt", IdPrmt}});
}

std::string ConfigParam::GetColumnNameDoc(std::string_view defaultCaption, std::string_view docId,
                                          const std::string& databaseId) const {
  return GetColumnName(defaultCaption, docId, databaseId);
}

std::string ConfigParam::GetColumnNameService(std::string_view defaultCaption, std::string_view servId,
                                              std::string_view userId, std::string_view grownId,
                                              const std::string& databaseId) const {
  return CaptionQuery(ColumnName, defaultCaption, databaseId,
                      {{"id_serv", servId}, {"userId", userId}, {"id_grown", grownId}, {"id_prmt", IdPrmt}});
}

std::string ConfigParam::GetColumnNameV2(std::string_view kind, std::string_view defaultCaption, std::string_view id,
                                         std::string_view userId, std::string_view grownId,
                                         const std::string& databaseId) const {
  if (kind == "doc") return GetColumnNameDoc(defaultCaption, id, databaseId);
  if (kind == "serv") return GetColumnNameService(defaultCaption, id, userId, grownId, databaseId);
  return std::string(defaultCaption);
}

}  // namespace tarvik::common
