#pragma once
// Cells as JSON, for answers that show a result as it is: booleans and numbers as JSON values
// (NaN and the infinities, which JSON lacks, as their texts), time points as RFC 3339 with
// their zone, texts as strings, bytes as standard base64, lists as arrays, NULL as null.

#include <string>

#include "internal/server/dbpg/value.h"

namespace tarvik::dbpg {

void AppendCellJson(std::string& out, const Cell& cell);

}  // namespace tarvik::dbpg
