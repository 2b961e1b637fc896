#pragma once
// The records of a Gantt chart: the chart the database computes, its bars, rows and scale, and
// the payloads that ask for a chart and carry a user's action on it. They are read strictly
// (a value of the wrong kind is an error) and written back as decoded: unknown keys are dropped,
// members without an omit rule are always written, optional ones whenever they are set.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/global/json_record.h"

namespace tarvik::services::gantt {

// One area of the horizontal scale.
struct GanttPoint {
  std::string Group;         // "group": group of labels; left out when empty
  std::string Label;         // "label"
  std::string Key;           // "key": second-level unit group; left out when empty
  boost::json::value Units;  // "units": the number of units or their legend
  std::string Footer;        // "footer"
  std::string Style;         // "style": background (past, today); left out when empty
  static const global::JsonRecord<GanttPoint>& JsonFields();
};

// One item of a bar's context menu.
struct GanttBarContextMenuItem {
  std::string Id;                  // "id"
  std::string Type;                // "type": "split", "join-right", "swap", "open", ...
  std::string Title;               // "title"
  std::string Icon;                // "icon"; left out when empty
  std::string IdObj;               // "id_obj": the document an open action opens; left out when empty
  std::vector<int64_t> Highlight;  // "highlight": parameters to highlight; left out when empty
  std::string ModalTitle;          // "modalTitle"; left out when empty
  std::string ModalType;           // "modalType"; left out when empty
  static const global::JsonRecord<GanttBarContextMenuItem>& JsonFields();
};

struct GanttBar {
  std::string Id;                      // "id"; left out when empty
  std::string Label;                   // "label"
  boost::json::value BarStart;         // "barStart": a unit key and an offset in units
  boost::json::value BarEnd;           // "barEnd"
  std::string Tooltip;                 // "tooltip"; left out when empty
  std::string Group;                   // "group": the chain of bars it belongs to
  boost::json::object GanttBarConfig;  // "ganttBarConfig": display configuration; left out when empty
  std::optional<std::vector<GanttBarContextMenuItem>> Menu;  // "menu": null when absent
  static const global::JsonRecord<GanttBar>& JsonFields();
};

struct GanttRow {
  std::string Id;                               // "id"; left out when empty
  boost::json::value Label;                     // "label": a text or a list of {title, tooltip}
  boost::json::object LabelStyle;               // "labelStyle"; left out when empty
  std::optional<std::vector<GanttBar>> Bars;    // "bars": null when absent
  boost::json::object Style;                    // "style"; left out when empty
  std::string ThreadId;                         // "threadId": place in its thread group; left out when empty
  std::string GroupThreadId;                    // "groupThreadId": the thread group; left out when empty
  static const global::JsonRecord<GanttRow>& JsonFields();
};

// The chart. The optional members tell unset from false, 0 and "": defaults fill unset ones only.
struct GanttChart {
  std::optional<bool> AllowAdd;                  // "allowAdd"
  std::optional<std::vector<GanttPoint>> Axis;   // "axis"
  std::string ChartStart;                        // "chartStart": year-month-day hours:minutes
  std::string ChartEnd;                          // "chartEnd"
  std::optional<bool> Grid;                      // "grid"
  std::optional<int64_t> GridSize;               // "gridSize"
  std::optional<int64_t> GridSizeMax;            // "gridSizeMax"
  std::vector<int64_t> Highlighted;              // "highlighted"
  std::optional<bool> HighlightOnHover;          // "highlightOnHover"
  std::optional<bool> IsMagnetic;                // "isMagnetic"
  std::optional<int64_t> RowHeight;              // "rowHeight"
  std::optional<int64_t> RowLabelWidth;          // "rowLabelWidth"
  std::optional<std::vector<GanttRow>> Rows;     // "rows"
  std::optional<std::string> TooltipFormat;      // "tooltipFormat"
  std::optional<bool> Undo;                      // "undo": show the undo button
  std::optional<std::string> UndoTooltip;        // "undoTooltip"
  std::optional<std::string> IdVersion;          // "idVersion": the version the user works on
  boost::json::value SelectedBars;               // "selectedBars": selected bars and their colours
  std::optional<std::string> SelectedGroup;      // "selectedGroup"
  std::vector<std::string> HighlightedDays;      // "highlightedDays": day.month.year
  static const global::JsonRecord<GanttChart>& JsonFields();
};

// Fills the options the database left unset: grid, highlight on hover and magnetic bars on,
// adding off, rows of 40 with labels 200 wide, the tooltip format, no rows and no scale.
void SetGanttChartDefaults(GanttChart& chart);

// The body of POST /gantt/getGantt.
struct GetGanttPayload {
  std::string IdObj;    // "id_obj": a document (UUID) or a service (any other non-empty text)
  std::string IdParam;  // "id_param": the chart parameter, a decimal integer
  std::string IdCls;    // "id_cls": not used; left out when empty
  std::string IdOrg;    // "id_org": the organisation (UUID)
  static const global::JsonRecord<GetGanttPayload>& JsonFields();
};

// The body of every action, and what the database gets.
struct GanttChangesPayload {
  std::string IdObj;                          // "idObj"
  std::string IdPrmt;                         // "idPrmt"; left out when empty
  std::string IdService;                      // "idService"
  std::string IdGrown;                        // "idGrown": the organisation
  std::optional<boost::json::object> Params;  // "params": the parameter panel; null when absent
  GanttBarContextMenuItem Menu;               // "menu": the item that caused the action
  GanttBar ChangedMainBar;                    // "changedMainBar"
  std::vector<GanttBar> ChangedBars;          // "changedBars"; left out when empty
  std::string BarSplit;                       // "barSplit"; left out when empty
  std::string BarMoveToThread;                // "barMoveToThread"; left out when empty
  bool BarJoinWithRight = false;              // "barJoinWithRight"; left out when false
  std::string TypeChange;                     // "typeChange": set by the server
  std::optional<std::string> IdVersion;       // "idVersion"
  std::string SelectedFromDialog;             // "selectedFromDialog"; left out when empty
  boost::json::value Value;                   // "value"; left out when null
  static const global::JsonRecord<GanttChangesPayload>& JsonFields();
};

// What the client does after a refused drag.
struct ResponseToFrontend {
  std::vector<std::string> Reload;  // "reload": parameter ids to reload; left out when empty
  boost::json::object Params;       // "params"; left out when empty
  static const global::JsonRecord<ResponseToFrontend>& JsonFields();
};

}  // namespace tarvik::services::gantt
