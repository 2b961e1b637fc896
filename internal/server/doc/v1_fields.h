#pragma once
// Engine v1's result columns to table fields: every configured column of the row statement's
// result becomes a TableField (captions, its total, type, format, column menu), and the maps the
// rows stage reads are made: the column field list, the span columns and the "id_" columns.

#include <map>
#include <string>
#include <vector>

#include "internal/server/common/table.h"
#include "internal/server/doc/v1_columns.h"
#include "internal/server/doc/v1_lookups.h"
#include "internal/server/doc/v1_result.h"

namespace tarvik::doc {

struct V1FieldEntry {
  std::string key;    // "id" or "c" and the column's data position
  std::string label;  // the result column's name
};

struct V1Fields {
  std::vector<V1FieldEntry> list;                   // "id", then every configured column in result order
  std::map<std::string, size_t> rowSpanIndex;       // column id to the position of "rowspan_<id>"
  std::map<std::string, size_t> rowSpanCountIndex;  // column id to the position of "rowspan_count_<id>"
  std::map<std::string, size_t> idColumnIndex;      // "id_..." column to its data position
  std::vector<std::string> headerIds;               // the ids of the fields, in field order
};

// The caption of a column name: the mark-up "[br]" and "[bs]" (any letter case) removed, then
// every two adjacent blanks made one.
std::string FieldCaption(std::string_view name);

// Fills the table's Fields (and HiddenFields when the request had none) from the result's names
// and its first row; colMenu checks are asked of db.
V1Fields BuildFields(const V1Result& result, const V1Build& b, common::Table& t, V1Lookups& db);

}  // namespace tarvik::doc
