#pragma once
// Text forms of values: parameters as SQL literals and cells as the text readers show.

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "internal/server/dbpg/value.h"
#include "pkg/global/error.h"

namespace tarvik::dbpg {

// Appends the SQL form of a parameter value. Texts are single-quoted with quotes doubled, which is
// exact because every connection runs with standard_conforming_strings = on. A text holding a NUL
// byte cannot be a PostgreSQL text and is refused. A point in time is its wall-clock time in
// timeZone, the zone of the connection that reads it, so the database takes it as the instant
// it is (empty: in the point's own zone).
global::Status AppendLiteral(std::string& out, const Param& value, std::string_view timeZone = {});
// The out-of-line form of a value: for each literal AppendLiteral writes (one per list element),
// the parameter type that reads as that literal reads (integers int4 when they fit, else int8 or
// numeric; reals numeric; booleans bool; texts, time points, maps and the empty value untyped)
// and its text. False when the kind has none (verbatim SQL); a refused value is an error.
struct OutOfLine;
global::Expected<bool> AppendOutOfLine(OutOfLine& out, const Param& value, std::string_view timeZone = {});
// The quoted text literal alone.
global::Status AppendQuoted(std::string& out, std::string_view text);
// A name as a quoted SQL identifier ("a""b"; a name with a colon in the Unicode escape form, so
// that no placeholder can stand in it); a name holding a NUL byte is refused.
global::Status AppendIdentifier(std::string& out, std::string_view name);

// The parameter a JSON value binds as, by its kind: objects and lists as their JSON text, null
// as no value.
Param JsonParam(const boost::json::value& v);

// The text a cell reads as (Vls): NULL empty, reals in shortest form, time points RFC 3339.
void AppendCellText(std::string& out, const Cell& cell);
void AppendShortestDouble(std::string& out, double d);
void AppendShortestFloat(std::string& out, float f);
void AppendTimePoint(std::string& out, const TimePoint& t, bool withZone);

}  // namespace tarvik::dbpg
