// Column captions from the SQL text that a column's configuration carries in "columnName".

#include "internal/server/common/config_param.h"
#include "internal/server/dbpg/conn.h"

namespace tarvik::common {
namespace {

// Runs sql (configuration, not a title) with the bound values; the caption or the default.
std::string CaptionQuery(const std::string& sql, std::string_view defaultCaption, const ConnSource& db,
                         std::initializer_list<std::pair<const char*, dbpg::Param>> params) {
  // Without SQL there is no caption to compute, so the default returns before a connection is
  // taken.
  if (sql.empty()) return std::string(defaultCaption);
  auto conn = db.Take();
  if (!conn) return std::string(defaultCaption);
  conn->Add(sql);
  for (const auto& [name, value] : params) conn->SetParam(name, value);
  // Count is read only after Exec succeeded. A failed run and an empty result both end in the
  // default, and the error is dropped.
  if (!conn->Exec(dbpg::QueryType::Select) || conn->Count == 0) return std::string(defaultCaption);
  // Row and column count from 1. A first row with an empty caption is returned as it is, not
  // replaced by the default.
  return conn->Vls(1, 1);
}

}  // namespace

std::string ConfigParam::GetColumnName(std::string_view defaultCaption, std::string_view docId,
                                       const ConnSource& db) const {
  // These names are the parameters offered to the configured SQL; a service caption gets id_serv
  // in place of id_obj.
  return CaptionQuery(ColumnName, defaultCaption, db, {{"id_obj", docId}, {"id_prmt", IdPrmt}});
}

std::string ConfigParam::GetColumnNameDoc(std::string_view defaultCaption, std::string_view docId,
                                          const ConnSource& db) const {
  return GetColumnName(defaultCaption, docId, db);
}

std::string ConfigParam::GetColumnNameService(std::string_view defaultCaption, std::string_view servId,
                                              std::string_view userId, std::string_view grownId,
                                              const ConnSource& db) const {
  return CaptionQuery(ColumnName, defaultCaption, db,
                      {{"id_serv", servId}, {"userId", userId}, {"id_grown", grownId}, {"id_prmt", IdPrmt}});
}

// Picks the set of bound values by kind: "doc" drops userId and grownId, "serv" binds them, and id
// is taken as the document or the service id accordingly. Another kind runs no query.
std::string ConfigParam::GetColumnNameV2(std::string_view kind, std::string_view defaultCaption, std::string_view id,
                                         std::string_view userId, std::string_view grownId,
                                         const ConnSource& db) const {
  if (kind == "doc") return GetColumnNameDoc(defaultCaption, id, db);
  if (kind == "serv") return GetColumnNameService(defaultCaption, id, userId, grownId, db);
  return std::string(defaultCaption);
}

}  // namespace tarvik::common
