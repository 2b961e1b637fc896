/*
 * Ties the JSON keys of a column's configuration to C++ members and derives the column's type name
 * from the result. Each struct has a JsonFields table that pairs keys with member pointers; the
 * tables are const and built on first use, so no set-up call is needed before decoding.
 * DecodeConfigParam turns a text into a ConfigParam and hands back the problem, if there is one,
 * with it. GetType then works on the members alone, without the database, weighing the dynamic
 * type, the type code, a few flags and the first face.
 */
#include "internal/server/common/config_param.h"

#include "internal/server/common/type_codes.h"

namespace tarvik::common {

using global::JsonRecord;

// The table is a function-local static: the first call builds it, and C++ makes concurrent first
// calls wait for that one construction. Later calls return the same object, so a kept reference
// stays good until static objects are destroyed at program exit. The other JsonFields methods
// follow the same pattern, which also keeps them independent of the order in which static objects
// of different source files are initialised.
const JsonRecord<StateParam>& StateParam::JsonFields() {
  // The record's name is typed by hand next to the template argument, and the compiler does not
  // compare the two. A table copied for a new struct needs the quoted name changed as well.
  static const JsonRecord<StateParam> r("StateParam", {
                                                          {"edit", &StateParam::Edit},
                                                          {"view", &StateParam::View},
                                                          {"visible", &StateParam::Visible},
                                                      });
  return r;
}

// ConfigParam has a member with the same name as this type. Inside ConfigParam's scope the plain
// name finds the member, so &ConfigParam::RowSpan in its table points at data, while here RowSpan
// is the struct itself. The same holds for OneClick, ContextMenu, Decoration, BackgroundEdit and
// QueryTable.
const JsonRecord<RowSpan>& RowSpan::JsonFields() {
  static const JsonRecord<RowSpan> r("RowSpan", {{"part", &RowSpan::Part}, {"order", &RowSpan::Order}});
  return r;
}

// The entries have two parts, key and member, where Composite's table in cell_format.cpp adds
// OmitEmpty as a third. No table in this file passes that option, so an empty member is treated by
// the record's default.
const JsonRecord<OneClick>& OneClick::JsonFields() {
  static const JsonRecord<OneClick> r("OneClick", {{"lock", &OneClick::Lock}, {"message", &OneClick::Message}});
  return r;
}

// The key "queryselect" is repeated in MenuTableCell, Tab and ConfigParam, each with a member of
// its own. The tables share nothing, so a changed spelling has to be carried through all four by
// hand.
const JsonRecord<ContextMenu>& ContextMenu::JsonFields() {
  static const JsonRecord<ContextMenu> r("ContextMenu", {
                                                            {"queryselect", &ContextMenu::QuerySelect},
                                                            {"view", &ContextMenu::View},
                                                            {"save", &ContextMenu::Save},
                                                        });
  return r;
}

const JsonRecord<Decoration>& Decoration::JsonFields() {
  static const JsonRecord<Decoration> r("Decoration",
                                        {{"condition", &Decoration::Condition}, {"class", &Decoration::Class}});
  return r;
}

// The key "class" can stand here only as a string, since it is a reserved word in C++; the capital
// in Class makes the member legal. ConfigParam's "delete" and Delete rest on the same difference,
// so members cannot simply be renamed to match their keys.
const JsonRecord<BackgroundEdit>& BackgroundEdit::JsonFields() {
  static const JsonRecord<BackgroundEdit> r("BackgroundEdit", {
                                                                  {"proc", &BackgroundEdit::Proc},
                                                                  {"color", &BackgroundEdit::Color},
                                                                  {"class", &BackgroundEdit::Class},
                                                              });
  return r;
}

// The column, row and cell menus each list title, id, type and check anew instead of drawing on a
// common table. A key meant for all three menus needs three members and three entries. Of the
// three, only the column menu has dontCheckReadOnly.
const JsonRecord<MenuTableCol>& MenuTableCol::JsonFields() {
  static const JsonRecord<MenuTableCol> r("MenuTableCol", {
                                                              {"title", &MenuTableCol::Title},
                                                              {"id", &MenuTableCol::Id},
                                                              {"type", &MenuTableCol::Type},
                                                              {"check", &MenuTableCol::Check},
                                                              {"dontCheckReadOnly", &MenuTableCol::DontCheckReadOnly},
                                                              {"content_type", &MenuTableCol::ContentType},
                                                              {"content_label", &MenuTableCol::ContentLabel},
                                                          });
  return r;
}

const JsonRecord<MenuTableRow>& MenuTableRow::JsonFields() {
  static const JsonRecord<MenuTableRow> r("MenuTableRow", {
                                                              {"title", &MenuTableRow::Title},
                                                              {"id", &MenuTableRow::Id},
                                                              {"type", &MenuTableRow::Type},
                                                              {"check", &MenuTableRow::Check},
                                                          });
  return r;
}

// Holds the four keys of the row menu and adds view, queryselect and the two content keys. Each
// key of a row menu therefore has a place here too, while the reverse does not hold.
const JsonRecord<MenuTableCell>& MenuTableCell::JsonFields() {
  static const JsonRecord<MenuTableCell> r("MenuTableCell", {
                                                                {"title", &MenuTableCell::Title},
                                                                {"id", &MenuTableCell::Id},
                                                                {"type", &MenuTableCell::Type},
                                                                {"check", &MenuTableCell::Check},
                                                                {"view", &MenuTableCell::View},
                                                                {"content_type", &MenuTableCell::ContentType},
                                                                {"content_label", &MenuTableCell::ContentLabel},
                                                                {"queryselect", &MenuTableCell::QuerySelect},
                                                            });
  return r;
}

const JsonRecord<QueryTable>& QueryTable::JsonFields() {
  static const JsonRecord<QueryTable> r("QueryTable", {{"join", &QueryTable::Join}, {"query", &QueryTable::Query}});
  return r;
}

// Apart from id and title, the keys are spelled exactly as in ConfigParam, so the selection
// settings of a column and of one tab are written the same way. They are still separate members,
// and nothing in this file copies a column's value into a tab that lacks it.
const JsonRecord<Tab>& Tab::JsonFields() {
  static const JsonRecord<Tab> r("Tab", {
                                            {"id", &Tab::Id},
                                            {"title", &Tab::Title},
                                            {"id_cls_root", &Tab::IdClsRoot},
                                            {"queryselect", &Tab::QuerySelect},
                                            {"queryselectfilter", &Tab::QuerySelectFilter},
                                            {"queryselectfiltersql", &Tab::QuerySelectFilterSql},
                                            {"manualReloadList", &Tab::ManualReloadList},
                                        });
  return r;
}

// The "type" of a face is a type name as text, such as "number", while ConfigParam's "type" is the
// code that GetType switches on. GetType can return the first face's name in place of its own for
// text, number, date and date-time columns; the types of later faces play no part there.
const JsonRecord<ParamFace>& ParamFace::JsonFields() {
  // Many of these keys also occur in ConfigParam, yet the members are not always spelled alike:
  // "maxrows" fills Maxrows here and MaxRows there, "sumcolumn" fills Sumcolumn here and SumColumn
  // there. Copying a line between the two tables therefore needs the member name adapted as well
  // as the class.
  static const JsonRecord<ParamFace> r("ParamFace", {
                                                        {"doNotRowSpan", &ParamFace::DoNotRowSpan},
                                                        {"blocksort", &ParamFace::Blocksort},
                                                        {"type", &ParamFace::Type},
                                                        {"id_prmt", &ParamFace::IdPrmt},
                                                        {"value", &ParamFace::Value},
                                                        {"valueDynamic", &ParamFace::ValueDynamic},
                                                        {"valueSumColumn", &ParamFace::ValueSumColumn},
                                                        {"caption", &ParamFace::Caption},
                                                        {"table", &ParamFace::Table},
                                                        {"ref", &ParamFace::Ref},
                                                        {"readonly", &ParamFace::Readonly},
                                                        {"icon", &ParamFace::Icon},
                                                        {"value_id", &ParamFace::ValueId},
                                                        {"style", &ParamFace::Style},
                                                        {"class", &ParamFace::Class},
                                                        {"ord", &ParamFace::Ord},
                                                        {"sumcolumn", &ParamFace::Sumcolumn},
                                                        {"sumcolumnround", &ParamFace::Sumcolumnround},
                                                        {"format", &ParamFace::Format},
                                                        {"separator", &ParamFace::Separator},
                                                        {"defaultfilter", &ParamFace::Defaultfilter},
                                                        {"tooltip", &ParamFace::Tooltip},
                                                        {"tooltipgr", &ParamFace::Tooltipgr},
                                                        {"postfix", &ParamFace::Postfix},
                                                        {"maxrows", &ParamFace::Maxrows},
                                                        {"nonVisibleByDefault", &ParamFace::NonVisibleByDefault},
                                                        {"columnName", &ParamFace::ColumnName},
                                                        {"elems", &ParamFace::Elems},
                                                        {"addToValue", &ParamFace::AddToValue},
                                                        {"sumcolumnlevel", &ParamFace::Sumcolumnlevel},
                                                        {"groupValue", &ParamFace::GroupValue},
                                                        {"allowGrouping", &ParamFace::AllowGrouping},
                                                        {"rowspan", &ParamFace::Rowspan},
                                                        {"dynamicFillingColumns", &ParamFace::DynamicFillingColumns},
                                                    });
  return r;
}

// Some keys and members differ by more than case, as "dict" and Dictionary do, so to find where a
// setting is used, look up its key here and then search for the member. GetType depends on type,
// typeDynamic, face, codeassist, multiline and saveTableColumn, and the caption queries on
// columnName and id_prmt; changing one of those keys changes what these methods see.
const JsonRecord<ConfigParam>& ConfigParam::JsonFields() {
  // Each pair has to be checked by eye, because a key tied to a wrong member of the same type
  // still compiles. Near-twins need the most care, such as edit and executionEdit, visible and
  // visibleCell, collapsable and nonCollapsable, or query, queryTable, queryReestr and
  // queryReestrTable. A new setting needs both a member in the struct and a pair here; the member
  // alone compiles but has no key.
  static const JsonRecord<ConfigParam> r("ConfigParam",
                                         {
                                             {"id_prmt", &ConfigParam::IdPrmt},
                                             {"type", &ConfigParam::Type},
                                             {"typeDynamic", &ConfigParam::TypeDynamic},
                                             {"id_prmt_own", &ConfigParam::IdPrmtOwn},
                                             {"namePrmt", &ConfigParam::NamePrmt},
                                             {"caption", &ConfigParam::Caption},
                                             {"columnName", &ConfigParam::ColumnName},
                                             {"format", &ConfigParam::Format},
                                             {"face", &ConfigParam::Face},
                                             {"ord", &ConfigParam::Ord},
                                             {"saveTable", &ConfigParam::SaveTable},
                                             {"saveTableColumn", &ConfigParam::SaveTableColumn},
                                             {"bind", &ConfigParam::Bind},
                                             {"view", &ConfigParam::View},
                                             {"edit", &ConfigParam::Edit},
                                             {"text_decoration_line_through", &ConfigParam::TextDecorationLineThrough},
                                             {"applyDecorationToAll", &ConfigParam::ApplyDecorationToAll},
                                             {"applyStyleToAll", &ConfigParam::ApplyStyleToAll},
                                             {"add", &ConfigParam::Add},
                                             {"delete", &ConfigParam::Delete},
                                             {"executionEdit", &ConfigParam::ExecutionEdit},
                                             {"visibleCell", &ConfigParam::VisibleCell},
                                             {"sumcolumnview", &ConfigParam::SumColumnView},
                                             {"decoration", &ConfigParam::Decoration},
                                             {"backgroundedit", &ConfigParam::BackgroundEdit},
                                             {"readonly", &ConfigParam::Readonly},
                                             {"notificators", &ConfigParam::Notificators},
                                             {"ref", &ConfigParam::Ref},
                                             {"visible", &ConfigParam::Visible},
                                             {"nonVisibleByDefault", &ConfigParam::NonVisibleByDefault},
                                             {"icon", &ConfigParam::Icon},
                                             {"style", &ConfigParam::Style},
                                             {"class", &ConfigParam::Class},
                                             {"stylelevel", &ConfigParam::StyleLevel},
                                             {"tooltip", &ConfigParam::Tooltip},
                                             {"valuetooltip", &ConfigParam::Valuetooltip},
                                             {"verticalCaption", &ConfigParam::VerticalCaption},
                                             {"sticky", &ConfigParam::Sticky},
                                             {"elems", &ConfigParam::Elems},
                                             {"rows", &ConfigParam::Rows},
                                             {"maxrows", &ConfigParam::MaxRows},
                                             {"multiline", &ConfigParam::Multiline},
                                             {"codeassist", &ConfigParam::Codeassist},
                                             {"codeassist_face", &ConfigParam::CodeassistFace},
                                             {"maska", &ConfigParam::Maska},
                                             {"hideMeter", &ConfigParam::HideMeter},
                                             {"hiddenisnull", &ConfigParam::HiddenIsNull},
                                             {"raw", &ConfigParam::Raw},
                                             {"showCalc", &ConfigParam::ShowCalc},
                                             {"min", &ConfigParam::Min},
                                             {"max", &ConfigParam::Max},
                                             {"notReselectable", &ConfigParam::NotReselectable},
                                             {"notRemovable", &ConfigParam::NotRemovable},
                                             {"notRemovableQuery", &ConfigParam::NotRemovableQuery},
                                             {"userActionText", &ConfigParam::UserActionText},
                                             {"infodecoding", &ConfigParam::InfoDecoding},
                                             {"queryinfodecoding", &ConfigParam::QueryInfodeCoding},
                                             {"infodecodingaccesskdo", &ConfigParam::InfoDecodingAccessKDO},
                                             {"dict", &ConfigParam::Dictionary},
                                             {"distributionByLines", &ConfigParam::DistributionByLines},
                                             {"confirmBox", &ConfigParam::ConfirmBox},
                                             {"confirm", &ConfigParam::Confirm},
                                             {"changename", &ConfigParam::ChangeName},
                                             {"blocksort", &ConfigParam::BlockSort},
                                             {"sortable", &ConfigParam::Sortable},
                                             {"sort", &ConfigParam::Sort},
                                             {"sorting4default", &ConfigParam::Sorting4Default},
                                             {"generalSorting", &ConfigParam::GeneralSorting},
                                             {"sortingForNonEditable", &ConfigParam::SortingForNonEditable},
                                             {"id_cls_root", &ConfigParam::IdClsRoot},
                                             {"queryselect", &ConfigParam::QuerySelect},
                                             {"queryselectfilter", &ConfigParam::QuerySelectFilter},
                                             {"queryselectfiltersql", &ConfigParam::QuerySelectFilterSql},
                                             {"reselection", &ConfigParam::Reselection},
                                             {"orgcheck", &ConfigParam::Orgcheck},
                                             {"query", &ConfigParam::Query},
                                             {"synchvalues", &ConfigParam::Synchvalues},
                                             {"tabs", &ConfigParam::Tabs},
                                             {"manualReloadList", &ConfigParam::ManualReloadList},
                                             {"selectCondition", &ConfigParam::SelectCondition},
                                             {"unique", &ConfigParam::Unique},
                                             {"multiple", &ConfigParam::Multiple},
                                             {"versionTable", &ConfigParam::VersionTable},
                                             {"mode", &ConfigParam::Mode},
                                             {"queryTable", &ConfigParam::QueryTable},
                                             {"queryReestr", &ConfigParam::QueryReestr},
                                             {"queryReestrTable", &ConfigParam::QueryReestrTable},
                                             {"columnList", &ConfigParam::ColumnList},
                                             {"composition", &ConfigParam::Composition},
                                             {"buttonAddMenu", &ConfigParam::ButtonAddMenu},
                                             {"rowMenu", &ConfigParam::RowMenu},
                                             {"colMenu", &ConfigParam::ColMenu},
                                             {"menu", &ConfigParam::Menu},
                                             {"contextmenu", &ConfigParam::ContextMenu},
                                             {"collapsable", &ConfigParam::Collapsable},
                                             {"nonCollapsable", &ConfigParam::NonCollapsable},
                                             {"expanded", &ConfigParam::Expanded},
                                             {"expandDepth", &ConfigParam::ExpandDepth},
                                             {"rowspan", &ConfigParam::RowSpan},
                                             {"skiprowspanone", &ConfigParam::SkipRowSpanOne},
                                             {"sumcolumn", &ConfigParam::SumColumn},
                                             {"sumcolumnlevel", &ConfigParam::SumColumnLevel},
                                             {"sumcolumnround", &ConfigParam::SumColumnRound},
                                             {"levelfilterignore", &ConfigParam::LevelFilterIgnore},
                                             {"sumReestr", &ConfigParam::SumReestr},
                                             {"massChange", &ConfigParam::MassChange},
                                             {"seqnumber", &ConfigParam::Seqnumber},
                                             {"seqnumberNext", &ConfigParam::SeqnumberNext},
                                             {"execution", &ConfigParam::Execution},
                                             {"executionNoTableChange", &ConfigParam::ExecutionNoTableChange},
                                             {"buttonIsNoDocument", &ConfigParam::ButtonIsNoDocument},
                                             {"oneClick", &ConfigParam::OneClick},
                                             {"lockWhileSave", &ConfigParam::LockWhileSave},
                                             {"manualReload", &ConfigParam::ManualReload},
                                             {"dependent", &ConfigParam::Dependent},
                                             {"autonomous", &ConfigParam::Autonomous},
                                             {"filtersInPG", &ConfigParam::FiltersInPG},
                                             {"pseudoTree", &ConfigParam::PseudoTree},
                                             {"pseudoTreeMode", &ConfigParam::PseudoTreeMode},
                                             {"pseudoTreeV2", &ConfigParam::PseudoTreeV2},
                                             {"groupValue", &ConfigParam::GroupValue},
                                             {"allowGrouping", &ConfigParam::AllowGrouping},
                                             {"editTableColumns", &ConfigParam::EditTableColumns},
                                             {"changemode", &ConfigParam::Changemode},
                                             {"range", &ConfigParam::Range},
                                             {"dynamicFilling", &ConfigParam::DynamicFilling},
                                             {"dynamicFillingColumns", &ConfigParam::DynamicFillingColumns},
                                             {"dynamicFillingConfigParam", &ConfigParam::DynamicFillingConfigParam},
                                             {"valueDynamic", &ConfigParam::ValueDynamic},
                                             {"action", &ConfigParam::Action},
                                             {"report", &ConfigParam::Report},
                                         });
  return r;
}

// Returns the whole Result, so the caller gets the problem along with the value and has to decide
// whether the configuration is usable. DecodeComposite does the opposite and keeps only the value.
global::Result<ConfigParam> DecodeConfigParam(std::string_view text) {
  return global::DecodeRecord<ConfigParam>(text);
}

// Works from the strongest source to the weakest: the dynamic type, then the switch on the code,
// where some codes also look at flags, the storage column or the first face. Take a text column
// with no dynamic type, Codeassist unset, Multiline set and a first face of type "number": the
// result is "multiline", because the face is consulted only after both flags. The result is a
// string of its own and stays valid when the ConfigParam changes.
std::string ConfigParam::GetType() const {
  // A dynamic type wins over everything below, even for a code the switch does not know, and is
  // passed on without being checked against the names used here.
  if (!TypeDynamic.empty()) return TypeDynamic;
  // The first face's type, when there is one, stands in for the code's own type.
  auto faced = [this](const char* own) { return !Face.empty() && !Face[0].Type.empty() ? Face[0].Type : own; };
  // The lambda above tests that Face has an element before it reads Face[0], since an empty list
  // has no element 0. Only the cases that call it let a face change the name; the rest ignore
  // Face.
  switch (Type) {
    // A column without a type gets the name "label", which differs from the empty name of an
    // unknown code.
    case kTypeNone: return "label";
    case kTypeText:
      // Tested before Multiline, so a column with both flags set is a "codeassist".
      if (Codeassist) return "codeassist";
      if (Multiline) return "multiline";
      // Reached only with both flags off. A first face of type "date" gives "date"; no face, or a
      // first face with an empty type, gives "text".
      return faced("text");
    case kTypeNumber: return faced("number");
    // The storage column decides: only the exact name id_obj_mem makes the row object a link, and
    // another or an empty column name gives a label.
    case kTypeRowObject: return SaveTableColumn == "id_obj_mem" ? "link" : "label";
    // Both link codes share one name, so a caller that must tell a tree link from a plain one has
    // to look at Type itself.
    case kTypeLink:
    case kTypeTreeLink: return "link";
    // A first face of type "text" makes a date column answer "text"; a second face is not tried
    // when the first has no type.
    case kTypeDate: return faced("date");
    case kTypeBool: return "bool";
    case kTypeObjects:
    case kTypeTableRows:
    case kTypeParamList: return "objects";
    case kTypeFile: return "file";
    case kTypePassword: return "password";
    case kTypeTime: return "time";
    case kTypeInterval: return "interval";
    case kTypeDateTime: return faced("datetime");
    case kTypeButton: return "button";
    // An unknown code gives an empty string and not an error, so callers have to expect an empty
    // name, for instance when a code is added to the constants without a case here.
    default: return "";
  }
}

}  // namespace tarvik::common
