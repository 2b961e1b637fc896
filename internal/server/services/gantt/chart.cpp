/*
 * Maps the Gantt chart records and their request payloads to JSON keys, and fills in the chart's
 * default settings. Each JsonFields returns a table built once, on its first call, and shared
 * afterwards. A table joins a key to a member by pointer, so renaming a member leaves the JSON as
 * it was, while changing a key string changes what the other side sees. SetGanttChartDefaults has
 * to run before a chart is written if the defaults are to reach the client.
 */
#include "internal/server/services/gantt/chart.h"

namespace tarvik::services::gantt {

using global::Write;
// Marks a member that is left out of the written JSON when it is empty. A member without the mark
// is written in any case, so a reader can count on its key.
constexpr Write kOmit = Write::OmitEmpty;

// "label", "units" and "footer" are present in each written point, even when they hold nothing;
// the other three keys may be absent.
const global::JsonRecord<GanttPoint>& GanttPoint::JsonFields() {
  static const global::JsonRecord<GanttPoint> r("GanttPoint", {{"group", &GanttPoint::Group, kOmit},
                                                               {"label", &GanttPoint::Label},
                                                               {"key", &GanttPoint::Key, kOmit},
                                                               {"units", &GanttPoint::Units},
                                                               {"footer", &GanttPoint::Footer},
                                                               {"style", &GanttPoint::Style, kOmit}});
  return r;
}

// Only "id", "type" and "title" are certain to be written; the five others appear when filled. The
// spelling is mixed, "id_obj" beside "modalTitle", and both forms are part of the format.
const global::JsonRecord<GanttBarContextMenuItem>& GanttBarContextMenuItem::JsonFields() {
  using M = GanttBarContextMenuItem;
  static const global::JsonRecord<M> r("GanttBarContextMenuItem", {{"id", &M::Id},
                                                                   {"type", &M::Type},
                                                                   {"title", &M::Title},
                                                                   {"icon", &M::Icon, kOmit},
                                                                   {"id_obj", &M::IdObj, kOmit},
                                                                   {"highlight", &M::Highlight, kOmit},
                                                                   {"modalTitle", &M::ModalTitle, kOmit},
                                                                   {"modalType", &M::ModalType, kOmit}});
  return r;
}

// "menu" carries no omit mark, so a bar without a menu still has the key. "id", by contrast,
// disappears when empty, and a reader must not rely on it to tell bars apart.
const global::JsonRecord<GanttBar>& GanttBar::JsonFields() {
  static const global::JsonRecord<GanttBar> r("GanttBar", {{"id", &GanttBar::Id, kOmit},
                                                           {"label", &GanttBar::Label},
                                                           {"barStart", &GanttBar::BarStart},
                                                           {"barEnd", &GanttBar::BarEnd},
                                                           {"tooltip", &GanttBar::Tooltip, kOmit},
                                                           {"group", &GanttBar::Group},
                                                           {"ganttBarConfig", &GanttBar::GanttBarConfig, kOmit},
                                                           {"menu", &GanttBar::Menu}});
  return r;
}

// A row always carries "label" and "bars", so a row without bars can be read like any other. The
// two thread ids, the id and both styles are written only when set.
const global::JsonRecord<GanttRow>& GanttRow::JsonFields() {
  static const global::JsonRecord<GanttRow> r("GanttRow", {{"id", &GanttRow::Id, kOmit},
                                                           {"label", &GanttRow::Label},
                                                           {"labelStyle", &GanttRow::LabelStyle, kOmit},
                                                           {"bars", &GanttRow::Bars},
                                                           {"style", &GanttRow::Style, kOmit},
                                                           {"threadId", &GanttRow::ThreadId, kOmit},
                                                           {"groupThreadId", &GanttRow::GroupThreadId, kOmit}});
  return r;
}

// Of the 20 keys only "axis" and "rows" are written unconditionally. The other 18 vanish when
// empty, which leaves the choice of a value to the reader unless SetGanttChartDefaults has filled
// the member first.
const global::JsonRecord<GanttChart>& GanttChart::JsonFields() {
  using C = GanttChart;
  static const global::JsonRecord<C> r("GanttChart", {{"allowAdd", &C::AllowAdd, kOmit},
                                                      {"axis", &C::Axis},
                                                      {"chartStart", &C::ChartStart, kOmit},
                                                      {"chartEnd", &C::ChartEnd, kOmit},
                                                      {"grid", &C::Grid, kOmit},
                                                      {"gridSize", &C::GridSize, kOmit},
                                                      {"gridSizeMax", &C::GridSizeMax, kOmit},
                                                      {"highlighted", &C::Highlighted, kOmit},
                                                      {"highlightOnHover", &C::HighlightOnHover, kOmit},
                                                      {"isMagnetic", &C::IsMagnetic, kOmit},
                                                      {"rowHeight", &C::RowHeight, kOmit},
                                                      {"rowLabelWidth", &C::RowLabelWidth, kOmit},
                                                      {"rows", &C::Rows},
                                                      {"tooltipFormat", &C::TooltipFormat, kOmit},
                                                      {"undo", &C::Undo, kOmit},
                                                      {"undoTooltip", &C::UndoTooltip, kOmit},
                                                      {"idVersion", &C::IdVersion, kOmit},
                                                      {"selectedBars", &C::SelectedBars, kOmit},
                                                      {"selectedGroup", &C::SelectedGroup, kOmit},
                                                      {"highlightedDays", &C::HighlightedDays, kOmit}});
  return r;
}

// Fills only what is still unset, so values chosen earlier are kept: a RowHeight of 60 stays 60,
// an unset one becomes 40. Calling it a second time changes nothing. Chart members not named here,
// such as ChartStart or GridSize, stay as they are.
void SetGanttChartDefaults(GanttChart& chart) {
  if (!chart.Grid) chart.Grid = true;
  if (!chart.HighlightOnHover) chart.HighlightOnHover = true;
  if (!chart.IsMagnetic) chart.IsMagnetic = true;
  // The one switch whose default is off: adding has to be allowed explicitly by whoever builds the
  // chart.
  if (!chart.AllowAdd) chart.AllowAdd = false;
  if (!chart.RowHeight) chart.RowHeight = 40;
  if (!chart.RowLabelWidth) chart.RowLabelWidth = 200;
  // The names in braces are stored as they stand; nothing in this function replaces them, so they
  // reach the reader of the chart as placeholders.
  if (!chart.TooltipFormat) chart.TooltipFormat = "{start} - {end} продолжительность {duration}";
  // Rows and Axis get a default-constructed value in place of an unset one. Their keys are written
  // in any case, so this decides what a chart without data shows under them.
  if (!chart.Rows) chart.Rows.emplace();
  if (!chart.Axis) chart.Axis.emplace();
}

// The keys here use underscores, "id_obj" and "id_param", whereas the changes payload below says
// "idObj" and "idPrmt". The two requests cannot share a table. Only "id_cls" is left out when
// empty.
const global::JsonRecord<GetGanttPayload>& GetGanttPayload::JsonFields() {
  using P = GetGanttPayload;
  static const global::JsonRecord<P> r("GetGanttPayload", {{"id_obj", &P::IdObj},
                                                           {"id_param", &P::IdParam},
                                                           {"id_cls", &P::IdCls, kOmit},
                                                           {"id_org", &P::IdOrg}});
  return r;
}

// Six keys are written in each case: "idObj", "idService", "idGrown", "params", "menu" and
// "changedMainBar". The nine others, among them "barSplit", "barMoveToThread" and
// "barJoinWithRight", are there only when filled, so the JSON of a plain change stays short.
const global::JsonRecord<GanttChangesPayload>& GanttChangesPayload::JsonFields() {
  using P = GanttChangesPayload;
  static const global::JsonRecord<P> r("GanttChangesPayload", {{"idObj", &P::IdObj},
                                                               {"idPrmt", &P::IdPrmt, kOmit},
                                                               {"idService", &P::IdService},
                                                               {"idGrown", &P::IdGrown},
                                                               {"params", &P::Params},
                                                               {"menu", &P::Menu},
                                                               {"changedMainBar", &P::ChangedMainBar},
                                                               {"changedBars", &P::ChangedBars, kOmit},
                                                               {"barSplit", &P::BarSplit, kOmit},
                                                               {"barMoveToThread", &P::BarMoveToThread, kOmit},
                                                               {"barJoinWithRight", &P::BarJoinWithRight, kOmit},
                                                               {"typeChange", &P::TypeChange, kOmit},
                                                               {"idVersion", &P::IdVersion, kOmit},
                                                               {"selectedFromDialog", &P::SelectedFromDialog, kOmit},
                                                               {"value", &P::Value, kOmit}});
  return r;
}

// Both members may be left out, so a response with neither set is written as an object without
// keys. A reader has to test for each key before using it.
const global::JsonRecord<ResponseToFrontend>& ResponseToFrontend::JsonFields() {
  static const global::JsonRecord<ResponseToFrontend> r("ResponseToFrontend",
                                                        {{"reload", &ResponseToFrontend::Reload, kOmit},
                                                         {"params", &ResponseToFrontend::Params, kOmit}});
  return r;
}

}  // namespace tarvik::services::gantt
