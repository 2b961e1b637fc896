#pragma once
// MassChange: the body of a mass change of a document table's rows, of adding every row of a
// selection list and of deleting all rows, as the web client posts it and as the stored
// functions receive it in :jsonParam. Every key but "filter", "customFilter" and "buttonAddId"
// is left out when empty; an absent "customFilter" is written as null.

#include <boost/json/value.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/hard_filter.h"
#include "pkg/global/error.h"
#include "pkg/global/json_record.h"

namespace tarvik::doc {

struct MassChange {
  std::string IdObj;                                               // "id_obj": the document
  std::string IdOrg;                                               // "id_org"
  std::string IdCol;                                               // "id_col"
  std::vector<std::string> IdRow;                                  // "id_row": the chosen rows
  std::string IdPrmt;                                              // "id_param": the table, decimal
  boost::json::value Value;                                        // "value"
  std::string Filter;                                              // "filter"
  std::optional<std::map<std::string, std::string>> CustomFilter;  // "customFilter"
  std::map<std::string, std::string> ColumnFilter;                 // "columnFilter"
  std::string UserId;                                              // "userId": always the caller
  std::string IdMenu;                                              // "id_menu"
  std::string ButtonAddId;                                         // "buttonAddId"
  common::ExtendedFilter ExtendedFilter;                           // "extendedFilter"
  common::HardFilter HardFilter;                                   // "hardFilter"

  static const global::JsonRecord<MassChange>& JsonFields();
};

// The record of a request body; a body that does not bind wholly is the error.
global::Expected<MassChange> DecodeMassChange(std::string_view body);

}  // namespace tarvik::doc
