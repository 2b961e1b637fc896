#pragma once
// Engine v1's row statement under construction: the fragments, maps and flags that the column
// loop fills (one entry per column case) and that the assembly turns into one SQL statement.
//
// Column keys are held in one form everywhere: the caption or name with every inner double quote
// doubled (HeldKey), so that the result column names, which the fields look up doubled, find
// them; QuoteKey writes a held key as a quoted identifier. Keys and captions come from the
// database's configuration; a key a request names (a column filter) is only ever compared with
// the held keys, never written.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/server/common/config_param.h"
#include "pkg/global/text.h"

namespace tarvik::doc {

// A caption or name as the maps hold it: inner double quotes doubled.
std::string HeldKey(std::string_view raw);
// A held key between double quotes: the quoted identifier <qkey>.
std::string QuoteKey(std::string_view held);

// A column's configuration as the column config map keeps it: a copy as it stood when it was
// stored (later changes of the column do not reach it).
using ConfigSnapshot = std::shared_ptr<const common::ConfigParam>;

// One configured sort: the column id and the direction text ("desc", "asc" or empty).
struct SortEntry {
  std::string id;
  std::string direction;
};

struct V1Query {
  // The fragments of the statement.
  std::string innerSelect = "select orc.id_obj_rlt_cnt id";
  std::string from = " from object_relation_count orc ";
  std::map<std::string, std::string> joins;  // alias to join text
  std::string where;                         // the row condition
  std::vector<std::string> search;           // text expressions of the free-text search
  std::vector<std::string> names;            // columns taken out of the inner select
  std::vector<std::string> outer;            // columns of the final select
  std::vector<std::string> ids;              // the id of every select item, in select order
  std::vector<std::string> dynamicList{"id"};
  std::vector<std::string> lateral;          // lateral joins of the current column's faces

  // Shared with the column cases and the later stages.
  std::map<std::string, ConfigSnapshot> configs;  // column key to its configuration
  std::map<int64_t, SortEntry> sorts;
  std::map<int64_t, SortEntry> sortsNonEditable;
  std::map<std::string, std::string> sumQueries;    // <qkey> to the column's sum expression
  std::map<std::string, std::string> subtotals;     // column id to key
  std::map<std::string, std::string> rowSpanOwner;  // sub-column id (or key) to the owning column id

  // Pseudo-tree lists, filled only by PseudoTreeQuery.
  std::vector<std::string> treeHead;
  std::vector<std::string> treeGroup;  // <qkey> of each grouping column
  std::vector<std::string> treeOrder;
  std::vector<std::string> treeIds;

  std::string preorderAsc, preorderDesc;  // held keys
  std::string typeSort;                   // default order text of the row-object column

  // Table-level dynamic columns.
  std::vector<std::string> treeSelect;
  std::vector<std::string> columnNames;

  // Flags of the call.
  bool nonEditable = false;
  bool pseudoTree = false;
  bool parameterSource = false;
  bool limit0 = false;
  bool lev = false;

  // Stores a copy of c under the held key, and returns it.
  ConfigSnapshot Store(const std::string& key, const common::ConfigParam& c);
  // Stores a copy made before under another key.
  void Store(const std::string& key, ConfigSnapshot c) { configs.insert_or_assign(key, std::move(c)); }
  const common::ConfigParam* Config(std::string_view key) const;

  // The key-to-id map: column key to id (text).
  const std::map<std::string, std::string>& KeyToId() const { return keyToId_; }
  // Sets key to id directly (a key registered so can share its id with another key).
  void SetKey(const std::string& key, const std::string& id);
  // Deletes the first entry (in key order) whose value is id, then, for a non-empty key, sets
  // key to id: an id is held under the key registered last.
  void AddParameters(const std::string& key, const std::string& id);
  // The first key (in key order) that holds id, or nullptr.
  const std::string* KeyOf(std::string_view id) const;

private:
  void Unset(const std::string& key);

  std::map<std::string, std::string> keyToId_;
  // id to the keys that hold it in key order (mostly one), so that lookups by id do not walk the
  // whole map.
  std::unordered_map<std::string, std::vector<std::string>> keysOfId_;
};

// The list items of a column key (held): the search item in its three forms, the name item and
// the plain outer item.
std::string SearchFilterForm(std::string_view key);  // <qkey>->>(case when <qkey>?'filter' ...)
std::string SearchValueForm(std::string_view key);   // <qkey>->>'value'
std::string SearchTextForm(std::string_view key);    // <qkey>::text

// Joins items with sep.
std::string JoinItems(const std::vector<std::string>& items, std::string_view sep);
using global::ReplaceAll;

}  // namespace tarvik::doc
