#pragma once
// The selection list of a link parameter: the record the web client posts and the list engine
// rewrites in place with the columns, the rows and the create buttons; and the ids of one
// selection request, which the route fills and the engine only reads.

#include <boost/json/object.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "internal/server/common/table.h"
#include "pkg/global/json_record.h"

namespace tarvik::common {

// One create button of a selection list.
struct SelectionListCreateButton {
  std::string ID;             // "id": the class of the document to create, decimal
  std::string Title;          // "title"
  std::string Org;            // "org": the organisation to create in, empty for none
  std::string OnlyOneObject;  // "onlyOneObject", omitted when empty
  int64_t Ver = 0;            // "ver", omitted when zero

  static const global::JsonRecord<SelectionListCreateButton>& JsonFields();
};

struct SelectionList {
  std::string Caption;                            // "caption": carried through
  std::vector<TableField> Fields;                 // "fields": written
  TableRows Rows;                                 // "items": written (every row when all are asked)
  int64_t TotalRows = 0;                          // "totalRows": written
  int64_t CurrentPage = 0;                        // "currentPage", from 1
  int64_t PerPage = 0;                            // "perPage"
  std::string SortBy;                             // "sortBy": "c" and a column number
  bool SortDesc = false;                          // "sortDesc"
  std::string Filter;                             // "filter": free-text search
  std::map<std::string, std::string> CustomFilter;  // "customFilter": column name to filter text
  bool FirstRun = false;                          // "firstRun"
  std::string IdRow;                              // "id_row", omitted when empty
  std::string IdCol;                              // "id_col", omitted when empty
  std::string IdTab;                              // "tabId", omitted when empty
  std::string IdOrg;                              // "id_org", omitted when empty
  std::string IdMenu;                             // "id_menu", omitted when empty
  boost::json::object PostData;                   // "postData", omitted when empty
  std::string ButtonAddId;                        // "buttonAddId", omitted when empty
  std::vector<SelectionListCreateButton> Create;  // "create": written
  boost::json::object Siblings;                   // "siblings", omitted when empty
  bool ManualReload = false;                      // "manualReload", omitted when false

  static const global::JsonRecord<SelectionList>& JsonFields();
};

// The ids of one selection request.
struct SelectionListIds {
  std::string IdObj;  // the document
  int64_t IdPrmt = 0;  // the header parameter, or the table parameter of a cell picker
  std::string IdOrg;  // cell pickers only
  std::string IdRow;  // cell pickers only
  std::string IdCol;  // cell pickers only
};

}  // namespace tarvik::common
