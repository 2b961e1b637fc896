#pragma once
// Typed cells from the text form PostgreSQL sends, chosen by the column's type id.

#include <string_view>

#include "internal/server/dbpg/value.h"

namespace tarvik::dbpg {

using TypeOid = unsigned int;

Cell DecodeCell(std::string_view text, TypeOid type);

}  // namespace tarvik::dbpg
