#pragma once
// A record laid over a parsed tree and back: lenient, case-insensitive reading of keys and
// values; writing with the omit rules of the descriptor table.

#include <boost/json/value.hpp>
#include <string>

#include "pkg/settings/descriptors.h"

namespace tarvik::settings {

// Keys unknown to the record are ignored; null leaves the default. False when a value cannot be
// converted to its field (a number out of the field's range included).
bool ReadRecord(const RecordDesc& desc, void* record, const boost::json::value& tree);

// The record as a tree; optional keys that are empty are left out (and with them optional
// records whose fields all are).
boost::json::object WriteRecord(const RecordDesc& desc, const void* record);

// The natural text form of a scalar field (booleans as true/false).
std::string ScalarText(const FieldRef& ref);

// Parses text into a scalar field by the field's kind; out-of-range numbers are refused.
bool ParseInto(const FieldRef& ref, std::string_view text, std::string& error);

}  // namespace tarvik::settings
