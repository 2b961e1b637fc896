#pragma once
// The query layers of a service table: requestTextV2 wraps the table's row text (one row per
// table row: id, lev and one JSON cell per column) in a level-filter layer (a filter column per
// column, so a group row matches when one of its rows does), a row layer (the selected columns,
// running sums, row spans, and the search, first-run, column and hard-filter conditions) and an
// outer layer that sorts. GetSqlService joins the parts with the loaded text.
//
// Values of the request never become SQL: the search text, column-filter values and hard-filter
// values are bound (placeholders ":__sv1", ":__sv2", ... in RequestText::Params); filled, the text
// reads as if they stood there quoted. Column keys and names are quoted identifiers; joining
// words and types come from fixed lists. A column's search template (configuration) receives the
// user's value only inside one of its single-quoted texts, quotes doubled.

#include <boost/json/object.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/conn_source.h"
#include "internal/server/common/table.h"
#include "internal/server/common/type_asp.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"

namespace tarvik::serv {

// "[br]" and "[bs]" (any letter case) as one blank each, then each pair of blanks, scanned once
// from the left, as one: column names are compared in this form.
std::string replaceBBCode(std::string_view text);

// Hands out the placeholders of bound values.
class Binder {
public:
  explicit Binder(dbpg::ParamMap& params) : params_(params) {}
  // The placeholder (":__svN") that stands for value.
  std::string Bind(std::string value);

private:
  dbpg::ParamMap& params_;
  int next_ = 1;
};

// The layers' parts that come from the database's configuration, read by requestTextV2.
struct ServiceTableConfig {
  std::string serviceSortColumns;                    // first words of the service's "sort" entries
  std::vector<std::pair<std::string, std::string>> rowSpans;  // (row number, row count) per column
  boost::json::array tableLevelFilter;               // the table's "levelfilter"
  boost::json::object columnLevelFilters;            // id_prmt to the column's "levelfilter"
  std::vector<std::string> searchTemplateColumns;    // id_prmt of columns with a search template
  std::optional<boost::json::object> defaultFilters;  // column name to its first-run filter
  bool manualReload = false;                          // the table configuration's "manualReload"
  std::optional<std::pair<std::string, bool>> sort;   // the table's "sort" and "sort4default"
};

// The row-layer columns: "d.id", the visible columns (with their running sums), ",d.lev".
std::string RowLayerColumns(const std::vector<common::TypeASP>& columns);
// The filter columns of the level-filter layer, one per column.
std::string LevelFilterColumns(const std::vector<common::TypeASP>& columns, const boost::json::array& tableLists,
                               const boost::json::object& columnLists);
// The search over every filter column; empty for an empty text.
std::string SearchCondition(const std::vector<common::TypeASP>& columns, std::string_view filter, Binder& binder);
// The conditions of the column filters; re-keys table.CustomFilter by caption when one matched and
// fills the search templates of matched columns in paramFilter. A template that would take the
// value outside its quotes fails the call.
global::Expected<std::vector<std::string>> ColumnFilterConditions(const std::vector<common::TypeASP>& columns,
                                                                  common::Table& table, dbpg::FilterMap& paramFilter,
                                                                  Binder& binder);
// The hard-filter elements: conditions, joining words, " ( " and " ) " around a column's items.
std::vector<std::string> HardFilterElements(const std::vector<common::TypeASP>& columns, const common::Table& table,
                                            Binder& binder);
// The order-by elements.
std::vector<std::string> SortElements(const std::vector<common::TypeASP>& columns, const common::Table& table,
                                      const std::optional<std::pair<std::string, bool>>& tableSort);

// The parts from the columns, the request and the configuration, without the database.
global::Expected<dbpg::RequestText> BuildRequestText(const std::vector<common::TypeASP>& columns, common::Table& table,
                                                     const ServiceTableConfig& config);

// Reads the configuration of the table (servId, tableId) on a connection from db and builds the
// parts; changes table as BuildRequestText does (a first run is cleared, default filters merged).
// Errors: "возникла ошибка при подключении к базе данных", "возникла ошибка при работе с базой
// данных", a search template that would take a value outside its quotes.
global::Expected<dbpg::RequestText> requestTextV2(const std::vector<common::TypeASP>& columns, common::Table& table,
                                                  int64_t servId, int64_t tableId, const common::ConnSource& db);

// The conditions of rt as one text for the database: its Where elements between the two leading
// and the closing ") d", each after a blank, " AND " between conditions outside a group; the
// bound values filled in as quoted literals.
global::Expected<std::string> DynamicCondition(const dbpg::RequestText& rt);

}  // namespace tarvik::serv
