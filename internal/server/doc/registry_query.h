#pragma once
// The registry statement of a class, built from its column definitions (the rows of "Реестр
// документов"), the access organisations, the visibility fragment kept in the database, the
// order, the search text and the column filters. Free functions over plain inputs, so that the
// texts can be checked without a database; getRegistry (registry.h) feeds and runs them.
//
// Every cell of a row is one JSON value made in the database by the column's value expression,
// chosen by the column's storage table. Request values never enter the text: the organisations,
// the search pattern, filter texts and number operands are bound (the ":__r..." and ":__hf..."
// parameters of the result), column keys are matched against the definitions and quoted.
// Configuration SQL (value expressions, faces, lateral texts, the fragment) and the stored table
// and column names go in as the database keeps them.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/config_param.h"
#include "internal/server/common/hard_filter.h"
#include "internal/server/dbpg/fill.h"
#include "pkg/global/error.h"

namespace tarvik::doc {

// One row of "Реестр документов".
struct RegistryDefinition {
  std::string name;      // "name": alias, caption, key of the per-column maps
  int64_t type = 0;      // the second column: the parameter's type code
  int64_t idPrmt = 0;    // "id_prmt"
  int64_t idDctType = 0; // "id_dct_type" (read for columns of the document itself)
  std::string tblPrmt;   // "tbl_prmt": the storage table, the kind of column
  std::string attrPrmt;  // "attr_prmt": the stored column
  std::string opt;       // "opt": the configuration as JSON, empty for none
};

// Loads the named text of a lateral join (title) for the user; its error ends the build.
using LateralLoader = std::function<global::Expected<std::string>(std::string_view title)>;

// The maps, lists and text pieces of one build.
struct RegistryQuery {
  std::map<std::string, common::ConfigParam> configs;  // name to configuration (a later row replaces)
  std::map<std::string, std::string> types;            // name to client type ("" reads as "text")
  std::map<std::string, std::string> ids;              // name to id_prmt as text
  std::vector<std::string> names;                      // in row order
  std::vector<common::ConfigParam> configList;         // placeholder "id" first; "cN" is entry N

  std::string outer = "id";       // outer column list
  std::string outerIds;           // ", \"id_<name>\"" of link columns
  std::vector<std::string> inner; // inner select entries
  std::string innerIds;           // ", ... as \"id_<name>\""
  std::string from;               // the base subquery and the joins
  std::vector<std::string> search;              // the display texts of every column
  std::map<std::string, std::string> laterals;  // join alias to its join text

  // Column type of name, "text" when it has none.
  std::string TypeOf(const std::string& name) const;
  // The inner select list: "select o.id_obj id" and the entries, "\n," between them.
  std::string InnerSelect() const;
  // The lateral joins, each after a line break, by alias.
  std::string Laterals() const;
};

// What one build reads of the request.
struct RegistryRequest {
  std::string sortBy;  // after the defaults: empty orders by the documents' sort attribute
  bool sortDesc = false;
  std::string filter;
  const common::TextMap* customFilter = nullptr;
  common::HardFilter* hardFilter = nullptr;  // entries of unknown columns are dropped from it
  const common::ExtendedFilter* extendedFilter = nullptr;
};

// A statement and the values of its reserved parameters (organisations, search, filters).
struct RegistryStatement {
  std::string sql;
  dbpg::ParamMap params;
};

// The names of the reserved parameters.
inline constexpr std::string_view kRegistryOrgsParam = "__rorgs";
inline constexpr std::string_view kRegistrySearchParam = "__rsearch";
inline constexpr std::string_view kRegistryFilterParamPrefix = "__rf";

// The base subquery: the class's documents that are not annulled, in the access organisations
// (bound as kRegistryOrgsParam), narrowed by the visibility fragment.
std::string BaseSubquery(std::string_view visibility);
// The total of the first page: the same documents counted.
std::string TotalStatement(std::string_view visibility);

// Adds the definitions in order. A definition of an unknown storage table is left out of the
// statement and of every list; an opt that does not decode into a configuration is the error.
global::Status AddColumns(RegistryQuery& q, const std::vector<RegistryDefinition>& defs, const LateralLoader& load);

// The order text (" order by ..."), empty for an empty sortBy and for a registry without
// columns. A number below 1 orders by the first column; past the columns by position.
std::string OrderText(const RegistryQuery& q, std::string_view sortBy, bool sortDesc);

// The plain form: no search and no filter.
std::string PlainStatement(const RegistryQuery& q, const RegistryRequest& r);
// The filtered form. A custom filter naming no column is an error; hard-filter entries of
// unknown columns are dropped from the request's map.
global::Expected<RegistryStatement> FilteredStatement(const RegistryQuery& q, const RegistryRequest& r);

// The condition of one custom filter on a known column (empty: none, for a number operand
// without a digit); bind gives the placeholder of a value.
std::string CustomFilterCondition(const RegistryQuery& q, std::string_view column, std::string_view text,
                                  const std::function<std::string(std::string)>& bind);

}  // namespace tarvik::doc
