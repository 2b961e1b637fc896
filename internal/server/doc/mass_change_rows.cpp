/*
 * Finds the changed column and its chosen menu entry once, then walks the rows and collects the
 * ids of those that may change.
 */
#include "internal/server/doc/mass_change_rows.h"

#include "internal/server/doc/table_reload.h"

namespace tarvik::doc {
namespace {

// Only a JSON true counts: an absent value, null, 1 or the text "true" does not lock the cell.
bool True(const boost::json::value* v) { return v && v->is_bool() && v->get_bool(); }

}  // namespace

std::vector<std::string> ChosenRows(const common::Table& t, const MassChange& m) {
  const common::TableField* column = nullptr;
  for (const auto& f : t.Fields)
    if (f.IdPrmt == m.IdCol) {
      column = &f;
      break;
    }
  bool unchecked = false;
  if (column && !m.IdMenu.empty())
    for (const auto& entry : column->ColMenu)
      if (entry.Id == m.IdMenu) {
        unchecked = entry.DontCheckReadOnly;
        break;
      }
  std::vector<std::string> ids;
  for (size_t i = 0; i < t.Rows.size(); ++i) {
    const common::TableRow row = t.Rows.Row(i);
    // A row that lacks the cell, or whose cell is no object, is not held back either.
    if (column && !unchecked)
      if (const auto* cell = row.if_contains(column->Key); cell && cell->is_object() &&
                                                           True(cell->get_object().if_contains("readonly")))
        continue;
    AppendRowIds(row, RowIdKind::Texts, ids);
  }
  return ids;
}

}  // namespace tarvik::doc
