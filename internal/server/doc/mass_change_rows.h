#pragma once
// The rows a mass change writes to, chosen from the reloaded table.

#include <string>
#include <vector>

#include "internal/server/common/table.h"
#include "internal/server/doc/mass_change.h"

namespace tarvik::doc {

// The ids of the rows whose cell in the change's column may be changed, in table order: a cell
// whose "readonly" is true keeps its row out unless the chosen entry of the column's menu says
// not to check. A column that is not in the table keeps no row out.
std::vector<std::string> ChosenRows(const common::Table& table, const MassChange& change);

}  // namespace tarvik::doc
