#pragma once
// The names the service table layers write for a column: its key, its parameter and its filter
// column, each as a quoted identifier.

#include <string>
#include <string_view>

#include "internal/server/common/type_asp.h"

namespace tarvik::serv::layers {

// A quoted identifier; names with a NUL byte never reach here (the JSON of column descriptions
// is the database's), and would be written as "".
std::string Quoted(std::string_view name);
// {K}: the id, and "_" with the dynamic part when there is one.
std::string Key(const common::TypeASP& c);
inline std::string QuotedKey(const common::TypeASP& c) { return Quoted(Key(c)); }
inline std::string QuotedPrmt(const common::TypeASP& c) { return Quoted(c.IdPrmt); }
// {F}: the filter column "filter_<id_prmt>".
inline std::string FilterColumn(std::string_view idPrmt) { return Quoted("filter_" + std::string(idPrmt)); }
// {U}: the filter column's values, one per row of a group.
inline std::string Unnested(std::string_view filterColumn) {
  return "unnest(string_to_array(" + std::string(filterColumn) + ", '#-#'))";
}
// A filter key without the sum a caption may carry ("Сумма[br]∑ 120" is "Сумма").
std::string_view CutSum(std::string_view key);
// The user's text as a LIKE pattern ("*" as "%"), to be bound.
std::string LikeValue(std::string_view text);

}  // namespace tarvik::serv::layers
