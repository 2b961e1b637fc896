/*
 * Reads and builds the small text and JSON forms of table cells. DecodeComposite turns database
 * text into a struct whose SpreadOver lays its filled parts over an existing cell object.
 * Multi-link text becomes an array, and CutSumLabel finds a caption again by the mark that
 * SumLabel wrote.
 */
#include "internal/server/common/cell_format.h"

namespace tarvik::common {

using global::Write;

const global::JsonRecord<Composite>& Composite::JsonFields() {
  constexpr auto o = Write::OmitEmpty;
  static const global::JsonRecord<Composite> r("Composite", {
                                                                {"type", &Composite::Type, o},
                                                                {"value", &Composite::Value, o},
                                                                {"value_id", &Composite::ValueId, o},
                                                                {"readonly", &Composite::Readonly, o},
                                                                {"background", &Composite::Background, o},
                                                            });
  return r;
}

// A skipped field leaves the cell's earlier key in place, so Readonly false does not clear an
// earlier true. A Value holding an empty JSON string is not null and is still written.
void Composite::SpreadOver(boost::json::object& cell) const {
  if (!Type.empty()) cell["type"] = Type;
  if (!Value.is_null()) cell["value"] = Value;
  if (!ValueId.is_null()) cell["value_id"] = ValueId;
  if (Readonly) cell["readonly"] = true;
  if (!Background.empty()) cell["background"] = Background;
}

Composite DecodeComposite(std::string_view text) { return global::DecodeRecord<Composite>(text).value; }

boost::json::array ParseMultiLink(std::string_view text) {
  constexpr std::string_view kItemSep = "/||\\";
  constexpr std::string_view kLabelSep = "/|\\";
  boost::json::array items;
  size_t start = 0;
  // "7/|\A/||\9" gives 7 with label A, then 9 with an empty label; the last step moves start past
  // the size and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(kItemSep, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    if (!item.empty()) {
      size_t sep = item.find(kLabelSep);
      std::string_view id = sep == std::string_view::npos ? item : item.substr(0, sep);
      std::string_view label = sep == std::string_view::npos ? std::string_view() : item.substr(sep + kLabelSep.size());
      items.push_back(boost::json::object{{"id", id}, {"label", label}});
    }
    start = end + kItemSep.size();
  }
  return items;
}

std::string SumLabel(std::string_view caption, std::string_view sum) {
  std::string out(caption);
  out += kSumMark;
  out += "[bs]";
  out += sum;
  return out;
}

// Without the mark, find gives npos and the whole label comes back. The result views the caller's
// text and must not outlive it.
std::string_view CutSumLabel(std::string_view label) { return label.substr(0, label.find(kSumMark)); }

void MarkSearchHit(boost::json::object& cell) {
  cell["class"] = kSearchHitClass;
  cell["found"] = true;
}

}  // namespace tarvik::common
