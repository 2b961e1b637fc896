#pragma once
// The filter condition of an engine v2 row query: the search over every column, the column
// filters and the extended filters the client posts. Every value a request carries (a search
// text, a filter operand, an extended value) is bound under a reserved placeholder (":__v2f1",
// ":__v2f2", ...) and the column keys it names are written as quoted identifiers; with
// knownKeys given, a key that is no column of the table refuses the filter (the database would
// refuse the statement anyway, and nothing a request names is then written into it).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/hard_filter.h"
#include "internal/server/dbpg/fill.h"
#include "pkg/global/error.h"

namespace tarvik::common {

inline constexpr std::string_view kV2FilterParamPrefix = "__v2f";

struct V2Filter {
  std::string text = " where 1 = 1 ";  // the filter condition
  dbpg::ParamMap params;               // the values of its placeholders

  // A new placeholder holding value; returns ":name".
  std::string Bind(std::string value);
};

// Column key to client type ("number", "time", "bool", ...).
using V2TypeMap = std::map<std::string, std::string>;

// coalesce(<qkey>->>'filter', <qkey>->>'value'); refuses a key holding a NUL byte.
global::Expected<std::string> V2ColumnExpression(std::string_view key);

// Appends the search over keys (the text as the user typed it, "*" standing for any text).
global::Status AppendV2Search(V2Filter& f, const std::vector<std::string>& keys, std::string_view text);
// Appends one column filter condition (its text as the user typed it).
global::Status AppendV2ColumnFilter(V2Filter& f, std::string_view key, std::string_view text,
                                    const V2TypeMap& types);
// Appends the conditions of every group of the extended filter.
global::Status AppendV2ExtendedFilter(V2Filter& f, const ExtendedFilter& filter, const V2TypeMap* knownKeys);

// All three, in the order search, column filters, extended filters; knownKeys (the type map)
// checks the keys a request names, nullptr only quotes them.
global::Status BuildV2Filter(V2Filter& f, const std::vector<std::string>& keys, std::string_view search,
                             const std::map<std::string, std::string>& columnFilter, const ExtendedFilter& extended,
                             const V2TypeMap& types, bool checkKeys);

}  // namespace tarvik::common
