#pragma once
// Service forms: the JSON of a saved service value, the :jsonParam the stored save functions
// receive for a service.

#include <boost/json/value.hpp>

#include <string>

#include "pkg/global/error.h"
#include "pkg/global/json_record.h"

namespace tarvik::serv {

// Written in field order; "id_menu" and "params" are left out when empty, the rest always.
struct SaveParamStruct {
  std::string IdServ;          // "id_serv"
  std::string IdOrg;           // "id_org"
  std::string IdPrmt;          // "id_param"
  std::string IdRow;           // "id_row"
  std::string IdCol;           // "id_col"
  boost::json::value Value;    // "value"
  boost::json::value PostData; // "postData": null when the form posts none
  std::string UserId;          // "userId": always the caller
  std::string IdMenu;          // "id_menu"
  boost::json::value Params;   // "params"
  static const global::JsonRecord<SaveParamStruct>& JsonFields();
};

global::Expected<std::string> SaveParamStructJson(const SaveParamStruct& p);

}  // namespace tarvik::serv
