#pragma once
// SaveParam: the request to save one value (a header parameter, a table cell, a service value),
// as the web client posts it and as the stored save functions receive it in :jsonParam.
//
// Reading is strict: a value of the wrong kind is a binding error, which the handlers answer
// with the wrong-JSON answer. Writing keeps the field order; "id_serv", "id_org", "id_menu" and
// "siblings" are left out when empty and "confirm" when false, every other field is always
// written, an absent object or list as null.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/hard_filter.h"
#include "pkg/global/error.h"
#include "pkg/global/json_record.h"

namespace tarvik::common {

struct SaveParam {
  std::string IdObj;                                        // "id_obj": the document
  std::string IdServ;                                       // "id_serv": the service (service saves)
  std::string IdOrg;                                        // "id_org"
  std::string IdPrmt;                                       // "id_param": decimal text
  std::string IdRow;                                        // "id_row": a table row
  std::string IdCol;                                        // "id_col": a table column parameter
  std::string IdMenu;                                       // "id_menu"
  boost::json::value Value;                                 // "value": the new value
  std::string UserId;                                       // "userId": always the caller
  bool OldValue = false;                                    // "oldValue": the re-save after a message
  boost::json::object Siblings;                             // "siblings"
  bool Confirm = false;                                     // "confirm": the user has confirmed
  std::string Filter;                                       // "filter"
  std::optional<std::map<std::string, std::string>> CustomFilter;  // "customFilter"
  std::optional<std::map<std::string, std::string>> ColumnFilter;  // "columnFilter"
  std::optional<common::HardFilter> HardFilter;             // "hardFilter"
  std::optional<std::vector<std::string>> Rows;             // "rows"

  static const global::JsonRecord<SaveParam>& JsonFields();
};

// The record of a request body; a body that does not bind wholly is the error.
global::Expected<SaveParam> DecodeSaveParam(std::string_view body);

// The :jsonParam text of the record.
global::Expected<std::string> SaveParamJson(const SaveParam& p);

}  // namespace tarvik::common
