#include "internal/server/common/named_query.h"

namespace tarvik::common {

global::Status RunNamed(dbpg::Conn& conn, std::string_view title, const dbpg::ParamMap& params, dbpg::QueryType kind,
                        const dbpg::SqlContext* ctx) {
  dbpg::GetSql(conn, title, ctx);
  for (const auto& [name, value] : params) conn.SetParam(name, value);
  return conn.Exec(kind);
}

namespace {

// Runs q on a connection of its own and reads the answer from it before giving it back.
template <class T, class Read>
global::Result<T> Ask(const Question& q, const ConnSource& db, Read read) {
  auto conn = db.Take();
  if (!conn) return {T{}, conn.error()};
  if (auto st = RunNamed(*conn, q.title, q.params, q.kind); !st) return {T{}, st.error()};
  return {read(*conn), std::nullopt};
}

}  // namespace

global::Result<bool> AskFlag(const Question& q, const ConnSource& db) {
  return Ask<bool>(q, db, [](const dbpg::Conn& c) { return c.Vlb(1, 1); });
}

global::Result<std::string> AskText(const Question& q, const ConnSource& db) {
  return Ask<std::string>(q, db, [](const dbpg::Conn& c) { return c.Count == 0 ? std::string() : c.Vls(1, 1); });
}

}  // namespace tarvik::common
