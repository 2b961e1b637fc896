#pragma once
// The menu records of the card and of tables: a command group (MenuDoc) with its commands
// (MenuItem). Tables carry groups in "buttonAddMenu", "rowMenu", "colMenu" and a cell's "menu".

#include <string>
#include <vector>

#include "pkg/global/json_record.h"

namespace tarvik::common {

// One command; every key is left out when empty.
struct MenuItem {
  std::string Id;                    // "id"
  std::string IdParam;               // "idParam"
  std::string Title;                 // "title"
  bool NeedReason = false;           // "needReason"
  std::string IdOrg;                 // "idOrg"
  std::string Type;                  // "type"
  std::string Format;                // "format"
  std::string Direction;             // "direction"
  std::string FileName;              // "fileName"
  std::string IdCls;                 // "idCls"
  std::string Icon;                  // "icon"
  bool Confirmable = false;          // "confirmable"
  std::vector<std::string> ExtList;  // "extList"

  static const global::JsonRecord<MenuItem>& JsonFields();
};

// One command group, or a table button; every key is left out when empty. "check" names a
// database function that decides whether the entry is offered.
struct MenuDoc {
  std::string Icon;                // "icon"
  std::string Check;               // "check"
  std::vector<MenuItem> Items;     // "items"
  std::string Title;               // "title"
  std::string Id;                  // "id"
  std::string Type;                // "type"
  std::string ContentType;         // "content_type"
  std::string Contentlabel;        // "content_label"
  std::string Queryselect;         // "queryselect"
  bool ManualReloadList = false;   // "manualReloadList"
  bool DontCheckReadOnly = false;  // "dontCheckReadOnly"

  static const global::JsonRecord<MenuDoc>& JsonFields();
};

}  // namespace tarvik::common
