#pragma once
// The card record: what the web client draws for one document (and for a service form). Its
// layout (sections, rows, components) is the class structure stored in the database, decoded
// into UIDocument; the server adds the header texts, navigation links, menu and values.
//
// Reading is strict: unknown keys are dropped, but a value of the wrong kind fails the whole
// record (DecodeCard), because a layout read only in part would draw a different card. Writing
// leaves out every empty key but a component's "type" and "visible"; the card's "headerIcon" is
// always written; keys of any kind ("value", "class", "elems") are left out only when null; the
// "style" map is written with sorted keys.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/menu.h"
#include "pkg/global/error.h"
#include "pkg/global/json_record.h"

namespace tarvik::common {

// A choice of a radio component.
struct UIRadioOptions {
  std::string Text;   // "text"
  std::string Value;  // "value"

  static const global::JsonRecord<UIRadioOptions>& JsonFields();
};

// One component: a group (panel, tabs, container), a table, the timeline, or a value whose "id"
// is the decimal id of a header parameter.
struct UIComponent {
  std::vector<UIComponent> Components;  // "components"
  std::string Type;                     // "type" (always written)
  std::string ID;                       // "id"
  bool Confirmable = false;             // "confirmable"
  bool LockWhileSave = false;           // "lockWhileSave"
  int64_t Mode = 0;                     // "mode"
  bool Dependent = false;               // "dependent"
  std::string Org;                      // "org"
  int64_t IdCls = 0;                    // "idcls"
  std::string Title;                    // "title"
  std::string Tooltip;                  // "tooltip"
  std::string Valuetooltip;             // "valuetooltip"
  std::string Confirm;                  // "confirm"
  std::string Format;                   // "format"
  bool Range = false;                   // "range"
  bool Collapse = false;                // "collapse"
  bool Headerless = false;              // "headerless"
  bool Opened = false;                  // "opened"
  bool Visible = false;                 // "visible" (always written)
  bool Readonly = false;                // "readonly"
  std::string Action;                   // "action"
  bool Reverse = false;                 // "reverse"
  std::string Label;                    // "label"
  int64_t LabelSize = 0;                // "labelSize"
  bool Collapsable = false;             // "collapsable"
  bool Expanded = false;                // "expanded"
  std::string Height;                   // "height"
  int64_t Width = 0;                    // "width"
  int64_t Offset = 0;                   // "offset"
  bool Fillable = false;                // "fillable"
  bool ManualReload = false;            // "manualReload"
  bool Autonomous = false;              // "autonomous"
  bool ZebraColumns = false;            // "zebraColumns"
  std::string Name;                     // "name"
  int64_t TitlePart = 0;                // "titlePart"
  std::vector<UIRadioOptions> Options;  // "options"
  bool Access = false;                  // "access"
  boost::json::value Value;             // "value"
  std::string IdValue;                  // "value_id"
  std::string Error;                    // "error"
  int64_t Rows = 0;                     // "rows"
  int64_t MaxRows = 0;                  // "maxrows"
  bool HideMeter = false;               // "hideMeter"
  std::string Maska;                    // "maska"
  bool Loading = false;                 // "loading"
  boost::json::value Class;             // "class"
  boost::json::object Style;            // "style"
  bool Raw = false;                     // "raw"
  std::string InfoDecoding;             // "infodecoding"
  boost::json::value Elems;             // "elems"
  std::string Notice;                   // "notice"
  bool ShowCalc = false;                // "showCalc"
  bool NotRemovable = false;            // "notRemovable"

  static const global::JsonRecord<UIComponent>& JsonFields();
};

struct UIRow {
  std::vector<UIComponent> Components;  // "components"

  static const global::JsonRecord<UIRow>& JsonFields();
};

// A section of the card.
struct UIComponentsLevel1 {
  std::string Link;         // "link"
  std::string Title;        // "title"
  std::vector<UIRow> Rows;  // "rows"

  static const global::JsonRecord<UIComponentsLevel1>& JsonFields();
};

// The icon beside the header; the object is always written, its two keys when not empty.
struct UIHeaderIcon {
  std::string Class;    // "class"
  std::string Tooltip;  // "tooltip"

  static const global::JsonRecord<UIHeaderIcon>& JsonFields();
};

struct UINav {
  std::string Link;   // "link"
  std::string Title;  // "title"

  static const global::JsonRecord<UINav>& JsonFields();
};

struct UIDocument {
  std::vector<UIRow> Rows;                          // "rows": the top-level rows, the ones given values
  std::vector<UIComponentsLevel1> Components;       // "components": the sections
  std::string Type;                                 // "type"
  std::string Title;                                // "title"
  std::string Header;                               // "header"
  UIHeaderIcon HeaderIcon;                          // "headerIcon"
  std::vector<UINav> Navs;                          // "navs"
  std::vector<MenuDoc> Menu;                        // "menu"
  std::string Stage;                                // "stage"
  std::string State;                                // "state"
  std::string TabCloseConfirmText;                  // "tabCloseConfirmText"
  std::vector<boost::json::value> TabCloseConfirmButtons;  // "tabCloseConfirmButtons"
  std::string Help;                                 // "help"

  static const global::JsonRecord<UIDocument>& JsonFields();
};

// Decodes a class structure into a fresh card; a value of the wrong kind anywhere is the error.
global::Expected<UIDocument> DecodeCard(std::string_view text);

// The card's JSON text.
global::Expected<std::string> CardToJson(const UIDocument& card);

}  // namespace tarvik::common
