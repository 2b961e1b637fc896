#pragma once
// A tab the user pinned in the web client, and the list of them the client sends.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::models {

struct PinnedTab {
  std::string Title;  // "title"
  std::string To;     // "to": the client route the tab opens
  bool Pinned = false;  // "pinned"
};

// Keys "title", "to", "pinned", all written.
boost::json::value ToJsonValue(const PinnedTab& t);
// A list as written; no list (nullopt) is null.
boost::json::value ToJsonValue(const std::optional<std::vector<PinnedTab>>& tabs);

// A JSON list of tabs; null gives no list. An element of null is an empty tab; members of the
// wrong type and anything but a list fail.
global::Expected<std::optional<std::vector<PinnedTab>>> DecodePinnedTabs(std::string_view body);

}  // namespace tarvik::models
