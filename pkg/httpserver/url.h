#pragma once
// Percent-decoding of paths and queries (the engine's own; no request byte is trusted), and the
// form encoding of query values.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvik::httpserver {

// Decodes %XX; with plus_as_space "+" reads as a blank (query form). A bad escape gives nothing.
std::optional<std::string> PercentDecode(std::string_view s, bool plus_as_space = false);
// Splits "a=1&b=2" into decoded pairs; pairs that do not decode are skipped.
std::vector<std::pair<std::string, std::string>> ParseQueryString(std::string_view q);
// A query (form) value: blank as "+", every byte but letters, digits, "-", "_", "." and "~" as
// "%XX".
std::string QueryEscape(std::string_view s);

}  // namespace tarvik::httpserver
