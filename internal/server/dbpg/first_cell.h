#pragma once
// The most common way a statement's answer is read: column 1 of row 1 as text.

#include <optional>
#include <string>

#include "internal/server/dbpg/conn.h"

namespace tarvik::dbpg {

// Runs the buffer as a select; the cell as Vls reads it, nothing for no row or a NULL cell.
global::Expected<std::optional<std::string>> QueryFirstText(Conn& conn);

}  // namespace tarvik::dbpg
