#pragma once
// The selection list record: the value picker of a link parameter posts it with its page, sort
// and filters, and the server answers the same record with the list's columns, the rows of the
// page, the row count and the create buttons; what the server does not write returns as posted.

#include <boost/json/object.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/config_param.h"
#include "internal/server/common/table.h"
#include "pkg/global/json_record.h"

namespace tarvik::common {

// One create button of a selection list.
struct SelectionListCreateButton {
  std::string ID;             // "id": the class of the document to create, decimal
  std::string Title;          // "title"
  std::string Org;            // "org": the organisation to create in
  std::string OnlyOneObject;  // "onlyOneObject", omitted when empty
  int64_t Ver = 0;            // "ver", omitted when zero

  static const global::JsonRecord<SelectionListCreateButton>& JsonFields();
};

struct SelectionList {
  std::string Caption;                            // "caption"
  std::vector<TableField> Fields;                 // "fields": written by the server
  TableRows Rows;                                 // "items": written by the server
  int64_t TotalRows = 0;                          // "totalRows": written by the server
  int64_t CurrentPage = 0;                        // "currentPage", from 1
  int64_t PerPage = 0;                            // "perPage"
  std::string SortBy;                             // "sortBy": "c" and a column number
  bool SortDesc = false;                          // "sortDesc"
  std::string Filter;                             // "filter": free-text search
  TextMap CustomFilter;                           // "customFilter": column name to filter text
  bool FirstRun = false;                          // "firstRun"
  std::string IdRow;                              // "id_row"
  std::string IdCol;                              // "id_col"
  std::string IdTab;                              // "tabId"
  std::string IdOrg;                              // "id_org"
  std::string IdMenu;                             // "id_menu"
  boost::json::object PostData;                   // "postData"
  std::string ButtonAddId;                        // "buttonAddId"
  std::vector<SelectionListCreateButton> Create;  // "create": the create buttons
  boost::json::object Siblings;                   // "siblings"
  bool ManualReload = false;                      // "manualReload"

  static const global::JsonRecord<SelectionList>& JsonFields();
};

}  // namespace tarvik::common
