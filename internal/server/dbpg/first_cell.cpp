/*
 * Runs what the caller has prepared in the Conn and reads one cell of the result.
 */
#include "internal/server/dbpg/first_cell.h"

namespace tarvik::dbpg {

global::Expected<std::optional<std::string>> QueryFirstText(Conn& conn) {
  if (auto st = conn.Exec(QueryType::Select); !st) return st.error();
  if (conn.Count == 0) return std::optional<std::string>();
  auto cell = conn.Vl(1, 1);
  if (!cell) return cell.error();
  // Checked through Vl, since Vls would give a NULL as an empty text.
  if (cell->IsNull()) return std::optional<std::string>();
  return std::optional<std::string>(conn.Vls(1, 1));
}

}  // namespace tarvik::dbpg
