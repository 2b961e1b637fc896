#pragma once
// The result of a registry statement as the page shows it: which result columns are the row id,
// the ids of link columns and the visible columns, the field of each visible column, and the
// conversion of one raw row into the cells of the answer.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/server/common/table.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/registry_query.h"

namespace tarvik::doc {

// A row as the statement gave it: its cells by position.
using RegistryRawRow = std::vector<dbpg::Cell>;

// The roles of the result columns.
struct RegistryLayout {
  struct Visible {
    int position = 0;
    std::string name;
    std::string key;  // "c" and the position
    common::ConfigParam config;
  };
  int idColumn = -1;                       // the column "id"
  std::map<std::string, int> idColumns;    // column name to the position of its "id_<name>"
  std::vector<Visible> visible;
};

RegistryLayout LayoutOf(const std::vector<dbpg::Column>& columns, const RegistryQuery& q);

// The fields of the visible columns; first (row 1, when the result has rows) gives the sums.
std::vector<common::TableField> FieldsOf(const RegistryLayout& layout, const RegistryQuery& q,
                                         const RegistryRawRow* first);

// The bare file ids of a row (file cells whose value is no JSON object), for naming them at once.
void CollectFileIds(const RegistryLayout& layout, const RegistryRawRow& row, std::set<std::string>& ids);

// The cells of a row; fileNames: a bare file id to the file's name as uploaded (an id without an
// entry has the empty name).
common::TableRow ConvertRow(const RegistryLayout& layout, const RegistryRawRow& row,
                            const std::map<std::string, std::string>& fileNames);

}  // namespace tarvik::doc
