#pragma once
// The small text forms that ride inside table cells and captions: composite cells, multi-link
// values, sum captions and the search-hit mark.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "pkg/global/json_record.h"

namespace tarvik::common {

// The cell of a composite or range column as the database delivers it (a JSON text); every key
// is left out when empty.
struct Composite {
  std::string Type;            // "type"
  boost::json::value Value;    // "value"
  boost::json::value ValueId;  // "value_id"
  bool Readonly = false;       // "readonly"
  std::string Background;      // "background"

  // Sets the keys that are not empty on the cell, replacing what the cell had under them.
  void SpreadOver(boost::json::object& cell) const;

  static const global::JsonRecord<Composite>& JsonFields();
};

// Decodes a composite cell's text leniently (what decoded; the problem is dropped).
Composite DecodeComposite(std::string_view text);

// A multi-link value: items separated by "/||\", each an id and a label separated by "/|\".
// Gives a list of {"id", "label"} objects; empty items are skipped, and an item without the
// inner separator is an id alone with an empty label.
boost::json::array ParseMultiLink(std::string_view text);

// The mark that begins the sum part of a summed column's label.
inline constexpr std::string_view kSumMark = "[br]∑";

// The label of a summed column: the caption, "[br]∑[bs]" and the sum.
std::string SumLabel(std::string_view caption, std::string_view sum);
// A label as a column name: everything from "[br]∑" on removed.
std::string_view CutSumLabel(std::string_view label);

// The CSS class of a cell that matched the search.
inline constexpr std::string_view kSearchHitClass = "tarv-bg-filtered";
// Marks a cell as a search hit: "class" "tarv-bg-filtered" and "found" true.
void MarkSearchHit(boost::json::object& cell);

}  // namespace tarvik::common
