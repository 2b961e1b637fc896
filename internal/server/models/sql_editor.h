#pragma once
// Records of the stored query editor: one named SQL text as the editor shows and saves it, and
// the page of the texts' list.

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::models {

// A named SQL text of sys_sql or sys_sql_core; every member but "id" is left out when empty.
struct SQL {
  std::string Id;           // "id"
  std::string Name;         // "name"
  std::string Body;         // "body"
  std::string IdCls;        // "idcls", decimal text
  std::string Direction;    // "direction"
  std::string Table;        // "table": "sys_sql" or "sys_sql_core"
  bool IsNew = false;       // "isNew", accepted and not read
  std::string Modified;     // "modified": "dd.MM.YYYY HH24:MI:SS[ - short name]"
  std::string BlockStatus;  // "lockinfo"
};

boost::json::value ToJsonValue(const SQL& s);
// A member of another kind than the record's fails.
global::Expected<SQL> DecodeSQL(std::string_view body);

struct UIItem {
  std::string Id;    // "id"
  std::string Name;  // "name", left out when empty
};

struct UIField {
  std::string Key;
  std::string Label;
};

// A page of a list: "items" and "totalRows" always written, the rest left out when empty.
struct UITable {
  std::vector<UIField> Fields;
  std::vector<UIItem> Items;
  int64_t TotalRows = 0;
  int64_t CurrentPage = 0;
  int64_t PerPage = 0;
  std::string SortBy;
  bool SortDesc = false;
  std::string Filter;
};

boost::json::value ToJsonValue(const UITable& t);

}  // namespace tarvik::models
