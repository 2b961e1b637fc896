#pragma once
// Engine v1's column loop: each column row of the table ("getTableRows") becomes fragments of the
// row statement through the case of its type code. The cases live in v1_*_columns.cpp; this
// header is the loop's own, shared by those files.

#include <boost/json/monotonic_resource.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/config_param.h"
#include "internal/server/common/table.h"
#include "internal/server/doc/v1_lookups.h"
#include "internal/server/doc/v1_query.h"
#include "pkg/global/error.h"
#include "pkg/global/json.h"
#include "pkg/global/json_record.h"

namespace tarvik::doc {

// Reads the JSON text into the record over what it holds: keys present replace fields (so a
// configuration's "massChange" can set MassChange again); text that does not decode changes what
// it reached. The parsed text lives on the stack while it is read.
template <class T>
void DecodeOver(std::string_view text, T& record) {
  unsigned char buffer[4096];
  boost::json::monotonic_resource arena(buffer, sizeof buffer);
  auto parsed = global::ParseJson(text, &arena);
  if (parsed) (void)global::ReadRecord(*parsed, record);
}

// One row of "getTableRows": a column of the table (the row whose ord is "0" is the table).
struct ColumnRow {
  std::string name;
  std::string idPrmt;
  std::string attrPrmt;
  std::string tblPrmt;
  int64_t type = 0;
  std::string config;
  std::string state;
  std::string ord;
  bool pVisible = false;
};

// The building state of one call: its ids, the two table configurations and the statement.
struct V1Build {
  V1Ids ids;
  common::ConfigParam stored;       // the table parameter's configuration ("doc GetParamCP")
  common::ConfigParam tableConfig;  // the configuration of the column row "0"
  bool editColumnsRan = false;      // the table's editable-columns text ran
  V1Query q;
};

// Runs the loop over rows (the row condition and the flags set up): fills b.q, b.tableConfig and
// the table's fields that the columns write. Fails only where a column's text must succeed.
global::Status RunColumnLoop(const std::vector<ColumnRow>& rows, V1Build& b, common::Table& table, V1Lookups& db);

// The outer-list item of a summed column (key held): every row carries the total under
// 'sumcolumn', rounded to places. In a pseudo tree the total counts the data rows or the rows of
// the first grouping level, through the row-span placeholder of the key.
std::string SumColumnQuery(std::string_view key, int64_t places, bool pseudoTree, std::string_view tooltip);
// The outer item of a face that carries the total of its column over the whole result (the
// edited value counted in unless withEdit is false).
std::string ColumnTotal(std::string_view key, bool withEdit = true);
// The outer item of a face that carries the total of the rows of a grouping level (gr1 = level,
// gr1 = 0 for an empty level).
std::string LevelTotal(std::string_view key, std::string_view level);
// The select item of a link to a document joined as o<id>: its text, strike-through and access.
std::string ObjectItem(std::string_view alias, std::string_view qkey);
// A face's type on its column: "dynamic" gives "link" with ref, else unreferenced, and makes the
// column read-only; with otherTypes any other type is taken over as it is.
void FaceType(common::ConfigParam& c, const common::ParamFace& f, std::string_view unreferenced, bool otherTypes);
// A face's icon, default visibility, class, tooltip and style on its column.
void TakePresentation(common::ConfigParam& c, const common::ParamFace& f);
// A face whose value is a sub-query joined beside the row (it yields vl and "id").
bool IsLateralFace(std::string_view value);
// The link item of a lateral face joined as alias (its id with the postfix when given).
std::string LateralRefItem(std::string_view alias, std::string_view postfix, std::string_view qkey);
// The link item of an inline face of the document joined as object, linking valueId.
std::string InlineRefItem(std::string_view value, std::string_view object, std::string_view valueId,
                          std::string_view postfix, std::string_view qkey);

class ColumnLoop {
public:
  ColumnLoop(V1Build& b, common::Table& table, V1Lookups& db) : b_(b), q_(b.q), t_(table), db_(db) {}
  global::Status Run(const std::vector<ColumnRow>& rows);

private:
  // One row, loop steps 2 to 16; number counts the rows from 1.
  global::Status Row(const ColumnRow& r, size_t number);
  global::Status DynamicFilling(const ColumnRow& r, common::ConfigParam& c);
  global::Status Case(const ColumnRow& r, common::ConfigParam& c, size_t number);

  // Text and number columns (v1_text_columns.cpp).
  void Text(const ColumnRow& r, common::ConfigParam& c);
  void Number(const ColumnRow& r, common::ConfigParam& c);
  // Date, parameter-name, hierarchical-link and link columns (v1_link_columns.cpp).
  void Date(const ColumnRow& r, common::ConfigParam& c);
  void ParamName(const ColumnRow& r);
  void TreeLink(const ColumnRow& r, common::ConfigParam& c);
  global::Status Link(const ColumnRow& r, common::ConfigParam& c, size_t number);
  // The face forms of a link column.
  // The face forms of a link column, or with subKey, of the link sub-column of a sub-parameter
  // column that holds subKey.
  void LinkFaces(const ColumnRow& r, common::ConfigParam& c, size_t number, const std::string* subKey = nullptr);
  // The joins of a link column: none with a queryTable, else its lateral joins, else its object.
  void LinkJoins(const ColumnRow& r, const common::ConfigParam& c);
  // The row-object column (v1_row_object.cpp).
  global::Status RowObject(const ColumnRow& r, common::ConfigParam& c, size_t number);
  global::Status RowObjectFaces(const ColumnRow& r, common::ConfigParam& c, size_t number);
  global::Status FirstRunDefaults();
  // Compound, time and button columns (v1_compound_columns.cpp).
  void Range(const ColumnRow& r, common::ConfigParam& c);
  void YesNo(const ColumnRow& r, common::ConfigParam& c);
  void Documents(const ColumnRow& r, const common::ConfigParam& c);
  void File(const ColumnRow& r, const common::ConfigParam& c);
  void CompositeValue(const ColumnRow& r, common::ConfigParam& c);
  void Password(const ColumnRow& r);
  void QualifiedName(const ColumnRow& r, common::ConfigParam& c);
  void RowList(const ColumnRow& r, const common::ConfigParam& c);
  void TimeValue(const ColumnRow& r, const common::ConfigParam& c);
  void ParamList(const ColumnRow& r);
  void Button(const ColumnRow& r, common::ConfigParam& c);
  // Sub-parameter and dynamic columns (v1_sub_columns.cpp).
  global::Status SubParameters(const ColumnRow& r, common::ConfigParam& c, size_t number);
  void SubLink(const ColumnRow& r, common::ConfigParam& c, size_t number, const std::string& skey);
  global::Status DynamicColumns(const ColumnRow& r, common::ConfigParam& c);

  // The column key by the configuration's caption text, held.
  std::string Key(const common::ConfigParam& c, std::string_view name);
  // The search item given, then the name and plain outer items of key.
  void Lists(const std::string& key, std::string search);
  // Adds the column to the pseudo-tree lists (only under the pseudo-tree flag).
  void PseudoTree(const std::string& id, const std::string& key, bool sums, const common::ConfigParam& c);
  // Registers a summed column's outer item and sum expression, and its subtotal.
  void SumColumn(const std::string& key, const std::string& id, int64_t places, std::string_view tooltip);
  // A face's read-only state: its own, or with the editable-columns text, also that text's no.
  bool FaceReadonly(const common::ParamFace& f) const;

  V1Build& b_;
  V1Query& q_;
  common::Table& t_;
  V1Lookups& db_;
  bool nonGroupingSeen_ = false;  // a column outside the pseudo tree's grouping came
  // The copy of the current column's configuration stored under its name: a case that stores the
  // configuration before changing it shares this copy.
  ConfigSnapshot current_;
  // The case asks the loop to skip the steps after it (a hidden row-object column).
  bool skipAfterCase_ = false;
};

}  // namespace tarvik::doc
