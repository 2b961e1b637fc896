#pragma once
// Filling ":name" placeholders of an SQL text with parameter values, and telling from a text
// whether it returns rows.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/server/dbpg/statement.h"
#include "internal/server/dbpg/value.h"
#include "pkg/global/error.h"

namespace tarvik::dbpg {

using ParamMap = std::map<std::string, Param, std::less<>>;
using FilterMap = std::map<std::string, std::string, std::less<>>;

// The reserved parameter that carries a whole SQL text to the pre-processing in the database.
inline constexpr std::string_view kSysSqlParam = "__sysSQL__";
// Stands for ':' while a text passes through the database's pre-processing, so that its own
// placeholders and casts are not touched there.
inline constexpr std::string_view kColonMark = "/||\\";
// Every ':' written as the mark, and back.
std::string MarkColons(std::string_view text);
std::string UnmarkColons(std::string_view text);

// One left-to-right pass over sql into out: a ':' followed by a known name (and then no name
// character) is replaced by its value; text inserted is never searched again. Names come from
// params, then from filter (fragments inserted verbatim). keepSysSql leaves ":__sysSQL__" alone.
// Points in time are written as the wall-clock time in timeZone, the zone of the connection
// that runs the text (empty: each in its own zone).
global::Status FillParams(std::string_view sql, const ParamMap& params, const FilterMap* filter, std::string& out,
                          bool keepSysSql = false, std::string_view timeZone = {});

// The same text with its placeholders as $1…$n and their values out of line, derived from the
// same pass as FillParams, so that it means what the filled text means. Nothing when only the
// filled text can say it: a placeholder inside a quoted text, a quoted name, a comment or a
// dollar-quoted body, or glued to a word; a verbatim fragment or the pre-processing text; a
// value without an out-of-line form; several statements; a $n of the text's own.
struct Parameterized {
  std::string text;
  OutOfLine values;
};
std::optional<Parameterized> Parameterize(std::string_view sql, const ParamMap& params, const FilterMap* filter,
                                          std::string_view timeZone = {});

// Whether sql has ":name" (a name character may not follow) and every such place stands inside a
// plain single-quoted text: not E'...', a quoted name, a comment or a dollar-quoted body. Text
// put there with its quotes doubled then stays a text, whatever it holds.
bool PlaceholderOnlyInQuotes(std::string_view sql, std::string_view name);

// Kind of statement: 0 detect, 1 select, 2 insert, 3 delete, 4 update, 5-7 the three with
// "returning". 1 and 5-7 return rows.
enum class QueryType : int { Detect = 0, Select, Insert, Delete, Update, InsertReturning, DeleteReturning, UpdateReturning };

inline bool ReturnsRows(QueryType t) {
  return t == QueryType::Select || t == QueryType::InsertReturning || t == QueryType::DeleteReturning ||
         t == QueryType::UpdateReturning;
}

// Detect from the text; Detect when no pattern matches. Keywords are matched as whole words, so
// a column "updated_at" or a clause "offset" does not make a select an update.
QueryType DetectQueryType(std::string_view sql);

}  // namespace tarvik::dbpg
