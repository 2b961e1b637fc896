#pragma once
// Hard and extended filters: per-column condition lists that the web client builds, and
// GetHardFilter, which turns a hard filter into the SQL condition fragment of a generated query.
//
// Every value of a condition (a compared text, a pattern, each end of a range) is bound: the
// fragment carries a reserved placeholder (":__hf1", ":__hf2", ...) and the result the values,
// which the caller sets on the Conn that runs the statement (Bind). Filled, the text reads
// exactly as if the quoted values stood in it. Column names are quoted identifiers. Append the
// fragment to the statement text itself (the Conn's buffer or a SqlContext's Where): a fragment
// that the filler inserts (RequestText::ParamFilter) is not scanned again, so its placeholders
// would stay unfilled.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/dbpg/fill.h"
#include "pkg/global/json_record.h"

namespace tarvik::dbpg {
class Conn;
}

namespace tarvik::common {

// One condition on a column.
struct HardFilterItem {
  std::string Condition;        // "condition": the word ("contains", "after", "empty", ...)
  std::string Type;             // "type": "text", "number", "date", "datetime", "time", "interval", "bool"
  std::string Value;            // "value"
  bool Is2ColComparer = false;  // "colComparer": the value names another column to compare with

  static const global::JsonRecord<HardFilterItem>& JsonFields();
};
using ExtendedFilterItem = HardFilterItem;

// The conditions of one column in an extended filter and how they are joined ("and", "or").
struct ExtendedFilterGroup {
  std::vector<ExtendedFilterItem> Items;  // "items"
  std::string Mode;                       // "mode"

  static const global::JsonRecord<ExtendedFilterGroup>& JsonFields();
};

// Column key (a table column's caption, a registry column's name) to its conditions.
using HardFilter = std::map<std::string, std::vector<HardFilterItem>>;
// Parameter id (as text) to the column's group.
using ExtendedFilter = std::map<std::string, ExtendedFilterGroup>;

struct HardFilterResult {
  std::string fragment;   // " where ..." or " and ...", or empty
  bool hasWhere = false;  // whether the query has a WHERE clause after the fragment
  dbpg::ParamMap params;  // the bound values of the fragment's placeholders

  // Sets params on the Conn that runs the text holding the fragment.
  void Bind(dbpg::Conn& conn) const;
};

// The placeholder prefix of the values; a second fragment in the same statement takes another
// ("__hfb") so that the names of the two do not meet.
inline constexpr std::string_view kHardFilterParamPrefix = "__hf";

// Turns the hard filter into a condition fragment. Columns come in sorted key order; a column's
// name is its key cut at a sum caption ("[br]∑..."). With allowed given, a column whose name is
// not in it is removed from hardFilter and adds nothing, and a comparer naming such a column
// yields nothing. jsonMode: the columns hold JSON objects whose "filter" member is read when
// present, else "value". The items of one column are joined by the mode of the extended group
// that keyToParam leads to ("or" when that mode is "or", else "and"). Unknown words and types,
// and values or names holding a NUL byte, yield no condition. Reports no errors.
HardFilterResult GetHardFilter(HardFilter& hardFilter, bool hasWhere, const std::vector<std::string>* allowed,
                               bool jsonMode, const ExtendedFilter& extendedFilter,
                               const std::map<std::string, std::string>& keyToParam,
                               std::string_view paramPrefix = kHardFilterParamPrefix);

}  // namespace tarvik::common
