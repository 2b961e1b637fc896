#pragma once
// The three file formats of the configuration, each read into and written from one tree.

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::settings {

// "toml", "yaml" or "json" by the text after the last "." of the file name, lower-cased
// (anything else, "yml" included, is JSON).
std::string FormatOf(std::string_view path);

// Parses text; the error names the line and column where parsing stopped.
global::Expected<boost::json::value> ParseTree(std::string_view format, std::string_view text);

// The tree as text of the format, ending with a line end.
global::Expected<std::string> EncodeTree(std::string_view format, const boost::json::object& tree);

}  // namespace tarvik::settings
