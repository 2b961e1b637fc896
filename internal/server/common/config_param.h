#pragma once
// ConfigParam: the JSON configuration of a parameter (a header value, a table, a column, a service
// parameter) shared by the card, value saving, both table engines, registries and services; its
// sub-records, the parameter rights StateParam, the client column type (GetType) and the caption
// lookups through a configured SQL text.
//
// The configuration is decoded with exact keys: unknown keys are ignored, missing keys keep their
// zero value, a value of the wrong kind leaves that field zero. The record is never written back.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/conn_source.h"
#include "internal/server/common/menu.h"
#include "pkg/global/json_record.h"

namespace tarvik::common {

using TextMap = std::map<std::string, std::string>;

// A user's rights on a parameter, as the database computes them.
struct StateParam {
  bool Edit = false;     // "edit"
  bool View = false;     // "view"
  bool Visible = false;  // "visible"

  static const global::JsonRecord<StateParam>& JsonFields();
};

// Row-span grouping of a column: the partition and order expressions of the span.
struct RowSpan {
  std::string Part;   // "part"
  std::string Order;  // "order"

  static const global::JsonRecord<RowSpan>& JsonFields();
};

struct OneClick {
  bool Lock = false;    // "lock"
  std::string Message;  // "message"

  static const global::JsonRecord<OneClick>& JsonFields();
};

// A context-menu entry of a column (also of a service table's column description).
struct ContextMenu {
  std::string QuerySelect;  // "queryselect"
  std::string View;         // "view"
  std::string Save;         // "save"

  static const global::JsonRecord<ContextMenu>& JsonFields();
};

// A conditional CSS class: the database decides whether condition holds for a cell.
struct Decoration {
  std::string Condition;  // "condition"
  std::string Class;      // "class"

  static const global::JsonRecord<Decoration>& JsonFields();
};

// Engine v1's edit background: where the predicate picks a cell, its class, else its colour.
struct BackgroundEdit {
  std::string Proc;   // "proc"
  std::string Color;  // "color"
  std::string Class;  // "class"

  static const global::JsonRecord<BackgroundEdit>& JsonFields();
};

struct MenuTableCol {
  std::string Title;               // "title"
  std::string Id;                  // "id"
  std::string Type;                // "type"
  std::string Check;               // "check"
  bool DontCheckReadOnly = false;  // "dontCheckReadOnly"
  std::string ContentType;         // "content_type"
  std::string ContentLabel;        // "content_label"

  static const global::JsonRecord<MenuTableCol>& JsonFields();
};

struct MenuTableRow {
  std::string Title;  // "title"
  std::string Id;     // "id"
  std::string Type;   // "type"
  std::string Check;  // "check"

  static const global::JsonRecord<MenuTableRow>& JsonFields();
};

// The menu entry of a cell (its configuration key is "menu").
struct MenuTableCell {
  std::string Title;         // "title"
  std::string Id;            // "id"
  std::string Type;          // "type"
  std::string Check;         // "check"
  std::string View;          // "view"
  std::string ContentType;   // "content_type"
  std::string ContentLabel;  // "content_label"
  std::string QuerySelect;   // "queryselect"

  static const global::JsonRecord<MenuTableCell>& JsonFields();
};

// An extra join: join is the join kind ("left join lateral"), query the title of a named text.
struct QueryTable {
  std::string Join;   // "join"
  std::string Query;  // "query"

  static const global::JsonRecord<QueryTable>& JsonFields();
};
using QueryReestrTable = QueryTable;

// A selection tab of a link parameter.
struct Tab {
  std::string Id;                    // "id"
  std::string Title;                 // "title"
  std::vector<int64_t> IdClsRoot;    // "id_cls_root"
  std::string QuerySelect;           // "queryselect"
  TextMap QuerySelectFilter;         // "queryselectfilter"
  std::string QuerySelectFilterSql;  // "queryselectfiltersql"
  bool ManualReloadList = false;     // "manualReloadList"

  static const global::JsonRecord<Tab>& JsonFields();
};

// One face of a column: a display variant or sub-column.
struct ParamFace {
  bool DoNotRowSpan = false;          // "doNotRowSpan"
  bool Blocksort = false;             // "blocksort"
  std::string Type;                   // "type": client type override
  std::string IdPrmt;                 // "id_prmt"
  std::string Value;                  // "value"
  std::string ValueDynamic;           // "valueDynamic"
  std::string ValueSumColumn;         // "valueSumColumn"
  std::string Caption;                // "caption"
  std::string Table;                  // "table"
  bool Ref = false;                   // "ref"
  bool Readonly = false;              // "readonly"
  std::string Icon;                   // "icon"
  std::string ValueId;                // "value_id"
  TextMap Style;                      // "style"
  std::string Class;                  // "class"
  std::string Ord;                    // "ord"
  bool Sumcolumn = false;             // "sumcolumn"
  int64_t Sumcolumnround = 0;         // "sumcolumnround"
  std::string Format;                 // "format"
  std::string Separator;              // "separator"
  std::string Defaultfilter;          // "defaultfilter"
  std::string Tooltip;                // "tooltip"
  std::string Tooltipgr;              // "tooltipgr"
  std::string Postfix;                // "postfix"
  int64_t Maxrows = 0;                // "maxrows"
  bool NonVisibleByDefault = false;   // "nonVisibleByDefault"
  std::string ColumnName;             // "columnName"
  boost::json::value Elems;           // "elems"
  std::string AddToValue;             // "addToValue"
  std::string Sumcolumnlevel;         // "sumcolumnlevel"
  boost::json::value GroupValue;      // "groupValue"
  bool AllowGrouping = false;         // "allowGrouping"
  RowSpan Rowspan;                    // "rowspan"
  std::string DynamicFillingColumns;  // "dynamicFillingColumns"

  static const global::JsonRecord<ParamFace>& JsonFields();
};

// A rule list: present (an empty list too) makes the engines ask a database predicate, whose
// named text reads the rule itself; absent or null asks nothing.
using RuleList = std::optional<boost::json::array>;

struct ConfigParam {
  // Identity and type.
  int64_t IdPrmt = 0;           // "id_prmt"; the loaders set it from the row they read
  int64_t Type = 0;             // "type": the type code (type_codes.h)
  std::string TypeDynamic;      // "typeDynamic": a client type that overrides the code
  int64_t IdPrmtOwn = 0;        // "id_prmt_own"
  std::string NamePrmt;         // "namePrmt"
  std::string Caption;          // "caption"
  std::string ColumnName;       // "columnName": SQL that yields the column caption
  std::string Format;           // "format"
  std::vector<ParamFace> Face;  // "face"
  std::string Ord;              // "ord"
  std::string SaveTable;        // "saveTable"
  std::string SaveTableColumn;  // "saveTableColumn"; "id_obj_mem" marks a single link (14994)
  int64_t Bind = 0;             // "bind"; -1: no row operations, read-only

  // Rights and conditional presentation.
  RuleList View;                               // "view"
  RuleList Edit;                               // "edit"
  RuleList TextDecorationLineThrough;          // "text_decoration_line_through"
  bool ApplyDecorationToAll = false;           // "applyDecorationToAll"
  bool ApplyStyleToAll = false;                // "applyStyleToAll"
  RuleList Add;                                // "add"
  RuleList Delete;                             // "delete"
  RuleList ExecutionEdit;                      // "executionEdit"
  RuleList VisibleCell;                        // "visibleCell"
  RuleList SumColumnView;                      // "sumcolumnview"
  std::vector<common::Decoration> Decoration;  // "decoration"
  common::BackgroundEdit BackgroundEdit;       // "backgroundedit"
  bool Readonly = false;                       // "readonly"
  RuleList Notificators;                       // "notificators"

  // Display of a column.
  bool Ref = false;                           // "ref"
  bool Visible = false;                       // "visible"
  bool NonVisibleByDefault = false;           // "nonVisibleByDefault"
  std::string Icon;                           // "icon"
  TextMap Style;                              // "style"
  std::string Class;                          // "class"
  std::map<std::string, TextMap> StyleLevel;  // "stylelevel": by grouping level
  std::string Tooltip;                        // "tooltip"
  std::string Valuetooltip;                   // "valuetooltip"
  bool VerticalCaption = false;               // "verticalCaption"
  bool Sticky = false;                        // "sticky"
  boost::json::value Elems;                   // "elems"
  int64_t Rows = 0;                           // "rows"
  int64_t MaxRows = 0;                        // "maxrows"
  bool Multiline = false;                     // "multiline"
  bool Codeassist = false;                    // "codeassist"
  std::string CodeassistFace;                 // "codeassist_face"
  std::string Maska;                          // "maska"
  bool HideMeter = false;                     // "hideMeter"
  bool HiddenIsNull = false;                  // "hiddenisnull"
  bool Raw = false;                           // "raw"
  bool ShowCalc = false;                      // "showCalc"
  std::string Min;                            // "min"
  std::string Max;                            // "max"
  bool NotReselectable = false;               // "notReselectable"
  bool NotRemovable = false;                  // "notRemovable"
  std::string NotRemovableQuery;              // "notRemovableQuery"
  std::string UserActionText;                 // "userActionText"
  std::string InfoDecoding;                   // "infodecoding"
  std::string QueryInfodeCoding;              // "queryinfodecoding"
  bool InfoDecodingAccessKDO = false;         // "infodecodingaccesskdo"
  RuleList Dictionary;                        // "dict": present (an empty list too) is looked up
  boost::json::value DistributionByLines;     // "distributionByLines"
  boost::json::value ConfirmBox;              // "confirmBox"
  std::string Confirm;                        // "confirm"
  std::string ChangeName;                     // "changename"

  // Sorting.
  bool BlockSort = false;             // "blocksort"
  bool Sortable = false;              // "sortable"
  std::string Sort;                   // "sort"
  std::string Sorting4Default;        // "sorting4default"
  std::string GeneralSorting;         // "generalSorting"
  std::string SortingForNonEditable;  // "sortingForNonEditable"

  // Selection of values.
  std::vector<int64_t> IdClsRoot;    // "id_cls_root"
  std::string QuerySelect;           // "queryselect"
  TextMap QuerySelectFilter;         // "queryselectfilter"
  std::string QuerySelectFilterSql;  // "queryselectfiltersql"
  bool Reselection = false;          // "reselection"
  bool Orgcheck = false;             // "orgcheck"
  boost::json::array Query;          // "query"
  boost::json::array Synchvalues;    // "synchvalues"
  std::vector<Tab> Tabs;             // "tabs"
  bool ManualReloadList = false;     // "manualReloadList"
  std::string SelectCondition;       // "selectCondition"
  std::vector<int64_t> Unique;       // "unique"
  bool Multiple = false;             // "multiple"

  // Table behaviour.
  int64_t VersionTable = 0;                                          // "versionTable": 2 selects engine v2
  int64_t Mode = 0;                                                  // "mode"
  std::map<std::string, common::QueryTable> QueryTable;              // "queryTable"
  std::string QueryReestr;                                           // "queryReestr"
  std::map<std::string, common::QueryReestrTable> QueryReestrTable;  // "queryReestrTable"
  std::vector<int64_t> ColumnList;                                   // "columnList"
  std::vector<boost::json::array> Composition;                       // "composition"
  std::vector<MenuDoc> ButtonAddMenu;                                // "buttonAddMenu"
  std::vector<MenuTableRow> RowMenu;                                 // "rowMenu"
  std::vector<MenuTableCol> ColMenu;                                 // "colMenu"
  std::vector<MenuTableCell> Menu;                                   // "menu"
  std::map<std::string, common::ContextMenu> ContextMenu;            // "contextmenu"
  bool Collapsable = false;                                          // "collapsable"
  bool NonCollapsable = false;                                       // "nonCollapsable"
  bool Expanded = false;                                             // "expanded"
  std::string ExpandDepth;                                           // "expandDepth": a number as text
  common::RowSpan RowSpan;                                           // "rowspan"
  bool SkipRowSpanOne = false;                                       // "skiprowspanone"
  bool SumColumn = false;                                            // "sumcolumn"
  std::string SumColumnLevel;                                        // "sumcolumnlevel"
  int64_t SumColumnRound = 0;                                        // "sumcolumnround"
  std::string LevelFilterIgnore;                                     // "levelfilterignore"
  bool SumReestr = false;                                            // "sumReestr"
  bool MassChange = false;                                           // "massChange"
  bool Seqnumber = false;                                            // "seqnumber"
  bool SeqnumberNext = false;                                        // "seqnumberNext"
  bool Execution = false;                                            // "execution"
  bool ExecutionNoTableChange = false;                               // "executionNoTableChange"
  bool ButtonIsNoDocument = false;                                   // "buttonIsNoDocument"
  common::OneClick OneClick;                                         // "oneClick"
  bool LockWhileSave = false;                                        // "lockWhileSave"
  bool ManualReload = false;                                         // "manualReload"
  bool Dependent = false;                                            // "dependent"
  bool Autonomous = false;                                           // "autonomous"
  bool FiltersInPG = false;                                          // "filtersInPG"
  std::vector<std::string> PseudoTree;                               // "pseudoTree"
  int64_t PseudoTreeMode = 0;                                        // "pseudoTreeMode"
  boost::json::array PseudoTreeV2;                                   // "pseudoTreeV2"
  boost::json::value GroupValue;                                     // "groupValue"
  bool AllowGrouping = false;                                        // "allowGrouping"
  std::string EditTableColumns;                                      // "editTableColumns"
  std::string Changemode;                                            // "changemode"
  bool Range = false;                                                // "range"
  std::string DynamicFilling;                                        // "dynamicFilling"
  std::string DynamicFillingColumns;                                 // "dynamicFillingColumns"
  std::string DynamicFillingConfigParam;                             // "dynamicFillingConfigParam"
  std::string ValueDynamic;                                          // "valueDynamic"
  std::string Action;                                                // "action"
  std::string Report;                                                // "report"

  // Not JSON: set by the code that loads a column.
  int64_t IdPrmtRange = 0;  // parameter id of the parts of a composite or range column
  StateParam State;         // the user's rights on the column, as the column query gives them
  StateParam StateKDO;      // the user's rights on the parameter at the document's stage

  // The client column type: typeDynamic when set, else by the type code (a face's type
  // overrides text, number, date and date-time); the empty text for codes without one.
  std::string GetType() const;

  // The caption of a column through the SQL text of columnName, run with :id_obj (the document
  // id) and :id_prmt bound on a connection from db (conn_source.h). The default caption when
  // columnName is empty (then no connection is taken), when no connection can be had, when the
  // text fails or yields no row; a NULL first cell gives the empty caption. Never fails.
  std::string GetColumnName(std::string_view defaultCaption, std::string_view docId, const ConnSource& db) const;
  std::string GetColumnNameDoc(std::string_view defaultCaption, std::string_view docId, const ConnSource& db) const;
  // The same for a service column, with :id_serv, :userId, :id_grown (texts) and :id_prmt bound.
  std::string GetColumnNameService(std::string_view defaultCaption, std::string_view servId, std::string_view userId,
                                   std::string_view grownId, const ConnSource& db) const;
  // By owner kind: "doc" GetColumnNameDoc (id: the document), "serv" GetColumnNameService (id:
  // the service), anything else the default caption.
  std::string GetColumnNameV2(std::string_view kind, std::string_view defaultCaption, std::string_view id,
                              std::string_view userId, std::string_view grownId, const ConnSource& db) const;

  static const global::JsonRecord<ConfigParam>& JsonFields();
};

// Decodes a parameter configuration leniently: the record as far as it decoded and the first
// problem (callers that load a configuration ignore it; the card shows it).
global::Result<ConfigParam> DecodeConfigParam(std::string_view text);

}  // namespace tarvik::common
