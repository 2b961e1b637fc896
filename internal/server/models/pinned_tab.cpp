/*
 * Converts pinned tabs to and from JSON, using the shared list helpers for the array and one small
 * function for each element.
 */
#include "internal/server/models/pinned_tab.h"

#include <boost/json/object.hpp>

#include "internal/server/models/json_decode.h"

namespace tarvik::models {

namespace json = boost::json;

json::value ToJsonValue(const PinnedTab& t) {
  return json::object{{"title", t.Title}, {"to", t.To}, {"pinned", t.Pinned}};
}

json::value ToJsonValue(const std::optional<std::vector<PinnedTab>>& tabs) {
  return ListJson(tabs, [](const PinnedTab& t) { return ToJsonValue(t); });
}

// Null and [] stay distinct both ways: null gives no list and [] an empty one. One bad member in
// any tab fails the whole list.
global::Expected<std::optional<std::vector<PinnedTab>>> DecodePinnedTabs(std::string_view body) {
  auto v = ParseBody(body);
  if (!v) return v.error();
  return DecodeList<PinnedTab>(*v, "PinnedTab", [](const json::object& o, PinnedTab& t) -> global::Status {
    if (auto st = ReadText(o, "PinnedTab", "title", t.Title); !st) return st;
    if (auto st = ReadText(o, "PinnedTab", "to", t.To); !st) return st;
    return ReadBool(o, "PinnedTab", "pinned", t.Pinned);
  });
}

}  // namespace tarvik::models
