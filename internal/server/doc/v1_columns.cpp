// The column loop of engine v1: the steps every column row goes through before and after the
// case of its type code, and the helpers the cases share.

#include <algorithm>
#include <boost/json/monotonic_resource.hpp>

#include "internal/server/common/type_codes.h"
#include "internal/server/doc/v1_columns.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"
#include "pkg/global/text.h"

namespace tarvik::doc {
namespace {

using common::ConfigParam;

constexpr std::string_view kParameterSelect = "select p.id_prmt::text id";
constexpr std::string_view kParameterFrom =
    " from parameter p inner join op_num on (op_num.id_prmt = 20002616 and op_num.id_obj = :id_obj and p.id_cls = "
    "op_num.vl)";
// The coalesce turns a null table and attribute text into '', so such a parameter passes the
// comparison instead of being dropped by a null condition.
constexpr std::string_view kParameterWhere =
    " where p.id_dct_type != 14962 and coalesce(p.tbl_prmt|+p.attr_prmt,'') != 'objectcode' and p.name != 'Формат "
    "отчета' and p.name != 'Отчет'  and p.name != 'Действие для отчета'";

// A configured sort "<position> <direction>": the entry when the position is a non-zero integer.
void AddSort(std::map<int64_t, SortEntry>& sorts, std::string_view sort, const std::string& id) {
  if (sort.empty()) return;
  // "2 desc" gives position 2 and direction "desc". A bare "2" has no blank, so the whole text is
  // the position and the direction stays empty.
  auto blank = sort.find(' ');
  std::string_view position = sort.substr(0, blank);
  std::string_view direction = blank == std::string_view::npos ? std::string_view() : sort.substr(blank + 1);
  const int64_t n = global::ToInt64(position);
  if (n == 0) return;
  // The map is keyed by position, so when two columns claim the same one, the later column
  // replaces the earlier.
  sorts.insert_or_assign(n, SortEntry{id, std::string(direction)});
}

}  // namespace

global::Status RunColumnLoop(const std::vector<ColumnRow>& rows, V1Build& b, common::Table& table, V1Lookups& db) {
  // One ColumnLoop serves all the rows, so what it notes on one column, such as nonGroupingSeen_,
  // still holds for the columns after it.
  return ColumnLoop(b, table, db).Run(rows);
}

global::Status ColumnLoop::Run(const std::vector<ColumnRow>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const ColumnRow& r = rows[i];
    // Only the first row decides the source. The three texts are set before that row is handled,
    // so its case already finds them in place.
    if (i == 0 && r.tblPrmt == "parameter") {
      q_.innerSelect = kParameterSelect;
      q_.from = kParameterFrom;
      q_.where = kParameterWhere;
      q_.parameterSource = true;
    }
    if (auto st = Row(r, i + 1); !st) return st;
  }
  return {};
}

// Settles the column's configuration first (state, config, the row's own fields, rights), then
// stores it, and only then lets the type's case write statement text. A failure ends the loop, and
// whatever earlier rows added to the building state stays there.
global::Status ColumnLoop::Row(const ColumnRow& r, size_t number) {
  ConfigParam c;
  // Set before the decoding, so that it serves as the default the column's config is laid over.
  c.MassChange = true;
  DecodeOver(r.state, c.State);
  // An invisible column leaves before anything is stored, so it has no held key, no sort entry and
  // no statement text. It still uses up its number, because Run counts by row index.
  if (!c.State.Visible) return {};
  if (!c.State.Edit) c.MassChange = false;
  DecodeOver(r.config, c);
  // Taken after the config is decoded, so the row's own table, attribute, type and id win over
  // anything the config text says about them.
  c.SaveTableColumn = r.attrPrmt;
  c.SaveTable = r.tblPrmt;
  c.Type = r.type;
  c.IdPrmt = global::ToInt64(r.idPrmt);
  c.StateKDO = db_.StateKDO(c.IdPrmt);
  if (c.Seqnumber || c.SeqnumberNext) c.MassChange = false;
  if (!c.Face.empty() && !c.Face.front().Tooltip.empty()) c.Tooltip = c.Face.front().Tooltip;

  if (c.Edit) {
    dbpg::SqlContext e;
    e.IdObj = b_.ids.docId;
    e.IdPrmt = b_.ids.tableId;
    e.IdObjRltCnt = b_.ids.rowId;
    e.IdCol = c.IdPrmt;
    e.IdGrown = b_.ids.obj.id_grown;
    e.UserId = b_.ids.userId;
    auto may = db_.Edit(e);
    // The answer can only take editing away: a column already configured as read-only is not
    // opened by it.
    if (may.ok() && !c.Readonly) c.Readonly = !may.value;
    if (r.ord == "0") q_.nonEditable = c.Readonly;
  }
  if (b_.editColumnsRan && !c.Readonly) c.Readonly = !t_.EditTableColumns;
  // The row with ord "0" supplies the table-level configuration. It is kept once Readonly is
  // settled, and SumColumn later reads its PseudoTree list.
  if (r.ord == "0") b_.tableConfig = c;

  for (const auto& [alias, join] : c.QueryTable) {
    // The first column to name an alias supplies its join. Testing this before JoinText also
    // spares a second request for the same alias.
    if (q_.joins.contains(alias) || join.Join != "left join lateral") continue;
    auto text = db_.JoinText(join.Query);
    if (text) q_.joins.emplace(alias, "left join lateral (" + *text + ") " + alias + " on true");
  }

  const std::string name = HeldKey(r.name);
  current_ = q_.Store(name, c);
  q_.SetKey(name, r.idPrmt);
  AddSort(q_.sorts, c.Sort, r.idPrmt);
  AddSort(q_.sortsNonEditable, c.SortingForNonEditable, r.idPrmt);

  // A column filled dynamically is written out wholly by DynamicFilling and skips the case, the
  // "lev" step and the trimming below. The table's own row is excepted and goes on to its case.
  if (!c.DynamicFillingColumns.empty() && c.IdPrmt != b_.ids.tableId) return DynamicFilling(r, c);

  const size_t outerBefore = q_.outer.size();
  skipAfterCase_ = false;
  auto st = Case(r, c, number);
  if (!st) return st;
  // A case sets this flag when the two closing steps must not apply to its column. It is reset for
  // each row, so it cannot leak into the next one.
  if (skipAfterCase_) return {};
  // Several columns may order their spans by "lev", but the name may enter the list only once.
  // q_.lev remembers that across rows.
  if (c.RowSpan.Order.find("lev") != std::string::npos && !q_.lev) {
    q_.names.push_back("lev");
    q_.lev = true;
  }
  // For a row with pVisible set, whatever its case added to the outer select is cut off again,
  // while its entries in the inner select, names and search lists stay.
  if (r.pVisible) q_.outer.resize(outerBefore);
  return {};
}

global::Status ColumnLoop::DynamicFilling(const ColumnRow& r, ConfigParam& c) {
  auto rows = db_.ColumnDynamicFilling(c.DynamicFillingColumns, c.IdPrmt);
  if (!rows) return rows.error();
  for (const auto& d : *rows) {
    // Column 12 with a filling row 7 gets the id "12_7", which keeps the generated columns of one
    // parent apart.
    const std::string sid = r.idPrmt + "_" + d.idPrmt;
    // The caption must be set before the Store calls, since c is reused for each filling row. The
    // configuration is then stored under the joined id, the caption key and the filling row's own
    // id.
    c.Caption = d.nameColumn;
    const std::string cap = HeldKey(d.nameColumn);
    const std::string qcap = QuoteKey(cap);
    q_.Store(sid, c);
    q_.Store(cap, c);
    q_.Store(d.idPrmt, c);
    q_.AddParameters(cap, sid);
    q_.ids.push_back(sid);
    // The constant ordering makes all rows peers, so the window sum covers the whole result and is
    // the same on each row. 'sumcolval' is added up where the cell has it, otherwise 'value'.
    if (c.SumColumn)
      q_.outer.push_back("pglobal.jsonb_merge(" + qcap +
                         ",jsonb_build_object('sumcolumn', pglobal.num_sep(pglobal.numbertochar2(coalesce((sum((" + qcap +
                         "->>(case when " + qcap + "?'sumcolval' then 'sumcolval' else 'value' end))::numeric) over "
                         "(order by 1)),0))))) " + qcap);
    else
      q_.outer.push_back(qcap);
    q_.innerSelect += "\n,jsonb_build_object('value', orc." + r.attrPrmt + ") as " + qcap;
    q_.search.push_back(SearchValueForm(cap));
    q_.names.push_back(qcap);
  }
  return {};
}

global::Status ColumnLoop::Case(const ColumnRow& r, ConfigParam& c, size_t number) {
  // The lateral text is shared by the cases, so it is emptied here to keep one column's text out
  // of the next.
  q_.lateral.clear();
  switch (r.type) {
    case common::kTypeText:
      Text(r, c);
      break;
    case common::kTypeNumber:
      Number(r, c);
      break;
    case common::kTypeDate:
      Date(r, c);
      break;
    case common::kTypeParamName:
      ParamName(r);
      break;
    case common::kTypeTreeLink:
      TreeLink(r, c);
      break;
    case common::kTypeLink:
      return Link(r, c, number);
    case common::kTypeRowObject:
      return RowObject(r, c, number);
    case common::kTypeRange:
      Range(r, c);
      break;
    case common::kTypeBool:
      YesNo(r, c);
      break;
    case common::kTypeObjects:
      Documents(r, c);
      break;
    case common::kTypeFile:
      File(r, c);
      break;
    case common::kTypeComposite:
      CompositeValue(r, c);
      break;
    case common::kTypePassword:
      Password(r);
      break;
    case common::kTypeQualifiedName:
      QualifiedName(r, c);
      break;
    case common::kTypeTableRows:
      RowList(r, c);
      break;
    case common::kTypeTime:
    case common::kTypeInterval:
    case common::kTypeDateTime:
      TimeValue(r, c);
      break;
    case common::kTypeParamList:
      ParamList(r);
      break;
    case common::kTypeButton:
      Button(r, c);
      break;
    case common::kTypeColumnList:
      return SubParameters(r, c, number);
    case common::kTypeDynamicColumns:
      return DynamicColumns(r, c);
    default:
      break;  // a code without a case adds nothing
  }
  return {};
}

bool ColumnLoop::FaceReadonly(const common::ParamFace& f) const {
  // Once the edit-columns check has run, the table-level right also counts, the same rule Row
  // applies to the column itself.
  return b_.editColumnsRan ? f.Readonly || !t_.EditTableColumns : f.Readonly;
}

std::string ColumnLoop::Key(const ConfigParam& c, std::string_view name) { return HeldKey(db_.ColumnName(c, name)); }

void ColumnLoop::Lists(const std::string& key, std::string search) {
  q_.search.push_back(std::move(search));
  q_.names.push_back(QuoteKey(key));
  q_.outer.push_back(QuoteKey(key));
}

// Adds the column to the grouped statement. A column listed in the stored PseudoTree becomes a
// grouping key; any other is aggregated, either as a sum or as the row's own cell. Along the way
// it picks the sort key: the requested SortBy column if it is met, otherwise the first suitable
// column.
void ColumnLoop::PseudoTree(const std::string& id, const std::string& key, bool sums, const ConfigParam& c) {
  if (!q_.pseudoTree) return;
  auto& stored = b_.stored;
  const std::string qk = QuoteKey(key);
  // A cell may carry a separate 'sort' value for ordering; cells without one are ordered by what
  // they show.
  const std::string sortItem = qk + "->(case when " + qk + "?'sort' then 'sort' else 'value' end)";
  const std::string desc = t_.SortDesc ? " desc" : "";
  if (global::Contains(stored.PseudoTree, id)) {
    q_.treeHead.push_back(sums ? "pglobal.jsonb_merge(" + qk + ", jsonb_build_object('group_str', true)) as " + qk : qk);
    q_.treeGroup.push_back(qk);
    if (id == t_.SortBy) {
      stored.GeneralSorting = key;
      q_.treeOrder.push_back(sortItem + desc);
    } else if (t_.SortBy.empty() && stored.GeneralSorting.empty()) {
      stored.GeneralSorting = key;
    }
    q_.treeIds.push_back(id);
    return;
  }
  // Without a requested sort, the first non-grouping column becomes the default, but only if no
  // grouping column has claimed it before.
  if (id != t_.SortBy && t_.SortBy.empty() && stored.GeneralSorting.empty() && !nonGroupingSeen_)
    stored.GeneralSorting = key;
  nonGroupingSeen_ = true;
  if (id == t_.SortBy) {
    // A summed column is ordered by its subtotal, looked up by column id, the same key SumColumn
    // uses when it fills q_.subtotals.
    if (sums)
      q_.treeOrder.push_back("subtotals->'" + id + "'" + desc);
    else if (stored.GeneralSorting.empty())
      stored.GeneralSorting = key;
  }
  if (sums) {
    // The group's sum can be edited only when the column has a rule for distributing it by lines
    // and is not read-only itself.
    const std::string ro = !c.DistributionByLines.is_null() && !c.Readonly ? "false" : "true";
    // Rows with a null id are the group rows and get the sum; the others keep their own cell.
    // PostgreSQL has no max for jsonb, hence the cast to text and back.
    q_.treeHead.push_back("case when id is null then jsonb_build_object ('value', sum((coalesce(" + qk +
                          "->>'valueSumColumn'," + qk + "->>'value'))::numeric), 'readonly', " + ro +
                          ") else max(" + qk + "::text)::jsonb end as " + qk);
  } else {
    q_.treeHead.push_back("case when id is not null then max(" + qk +
                          "::text)::jsonb else jsonb_build_object('value', '', 'type', '', 'readonly', true) end as " +
                          qk);
  }
}

void ColumnLoop::SumColumn(const std::string& key, const std::string& id, int64_t places, std::string_view tooltip) {
  std::string sum = SumColumnQuery(key, places, q_.pseudoTree, tooltip);
  q_.sumQueries.insert_or_assign(QuoteKey(key), sum);
  q_.outer.push_back(std::move(sum));
  // Grouping columns get no subtotal, as their cells hold the group's key.
  if (q_.pseudoTree && !global::Contains(b_.tableConfig.PseudoTree, id)) q_.subtotals.insert_or_assign(id, key);
}

std::string ColumnTotal(std::string_view key, bool withEdit) {
  const std::string q = QuoteKey(key);
  // The first value present counts. With valueEdit 5 and value 7, a row adds 5 when withEdit is
  // set and 7 when it is not.
  return "pglobal.jsonb_merge(" + q + ", jsonb_build_object('sumcolumn', pglobal.num_sep(pglobal.numbertochar2(sum(coalesce(" +
         q + "->>'valueSumColumn'," + (withEdit ? q + "->>'valueEdit'," : std::string()) + q +
         "->>'value')::numeric) over (order by 1)))))  " + q;
}

std::string LevelTotal(std::string_view key, std::string_view level) {
  const std::string q = QuoteKey(key);
  return "pglobal.jsonb_merge(" + q +
         ", jsonb_build_object('sumcolumn', pglobal.num_sep(pglobal.numbertochar2(sum(case when gr1 = " +
         std::string(level.empty() ? "0" : level) + " then coalesce(" + q + "->>'valueSumColumn'," + q +
         "->>'valueEdit'," + q + "->>'value')::numeric else 0 end) over (order by 1)))))  " + q;
}

std::string ObjectItem(std::string_view alias, std::string_view qkey) {
  const std::string o(alias);
  // The alias must offer code_cond, act and id_obj, and the statement must bind :userId. The case
  // has no else, so 'text-decoration' is null unless act is 2.
  return "\n,jsonb_build_object('value', " + o + ".code_cond,'text-decoration', case when " + o +
         ".act = 2 then 'line-through' end, 'id', " + o + ".id_obj, 'IsAccessClass', pobj.is_access_class(:userId::uuid, " +
         o + ".id_obj)) as " + std::string(qkey);
}

void FaceType(ConfigParam& c, const common::ParamFace& f, std::string_view unreferenced, bool otherTypes) {
  if (f.Type == "dynamic") {
    // A "dynamic" face becomes a link when it has a reference and the caller's fallback type
    // otherwise, and is read-only either way. Other face types are taken over only when otherTypes
    // is set.
    c.TypeDynamic = f.Ref ? "link" : std::string(unreferenced);
    c.Readonly = true;
  } else if (otherTypes) {
    c.TypeDynamic = f.Type;
  }
}

void TakePresentation(ConfigParam& c, const common::ParamFace& f) {
  // Copies without testing for empty values, so an empty face field clears the one the column had,
  // including a tooltip Row set earlier.
  c.Icon = f.Icon;
  c.NonVisibleByDefault = f.NonVisibleByDefault;
  c.Class = f.Class;
  c.Tooltip = f.Tooltip;
  c.Style = f.Style;
}

// The match is literal: the quoted lower-case alias "id" is what marks a query that LateralRefItem
// can read through its id and vl columns.
bool IsLateralFace(std::string_view value) { return value.find(" as \"id\"") != std::string_view::npos; }

std::string LateralRefItem(std::string_view alias, std::string_view postfix, std::string_view qkey) {
  const std::string d(alias);
  std::string item = "\n,jsonb_build_object('value',  " + d + ".vl, 'id', " + d + ".id";
  if (!postfix.empty()) item += "::text|+case when " + d + ".id is not null then '" + std::string(postfix) + "' end";
  // Only vl and id are read from the lateral alias, so the object's act is fetched by a subselect
  // on the id.
  return item + ", 'text-decoration', case when (select oooooo.act from o oooooo where oooooo.id_obj = " + d +
         ".id) = 2 then 'line-through' end, 'IsAccessClass', pobj.is_access_class(:userId::uuid, " + d + ".id)) as " +
         std::string(qkey);
}

std::string InlineRefItem(std::string_view value, std::string_view object, std::string_view valueId,
                          std::string_view postfix, std::string_view qkey) {
  const std::string o(object), id(valueId);
  // The link's id comes from valueId, while the strike-through and the access check use the object
  // alias; the caller must pass a pair that belongs together.
  std::string item = "\n,jsonb_build_object('value', " + std::string(value) + ",'text-decoration', case when " + o +
                     ".act = 2 then 'line-through' end, 'id', " + id;
  if (!postfix.empty()) item += "::text|+case when " + id + " is not null then '" + std::string(postfix) + "' end";
  return item + ", 'IsAccessClass', pobj.is_access_class(:userId::uuid, " + o + ".id_obj)) as " + std::string(qkey);
}

std::string SumColumnQuery(std::string_view key, int64_t places, bool pseudoTree, std::string_view tooltip) {
  const std::string q = QuoteKey(key);
  const std::string value =
      "coalesce(" + q + "->>'valueSumColumn'," + q + "->>'valueEdit'," + q + "->>'value')::numeric";
  // Shared by both forms: it closes the case, the window sum, the coalesce to 0 and the rounding
  // to places, so its brackets must match what each form opens.
  const std::string tail = " else 0 end) over (order by 1), 0), " + std::to_string(places) + ")))::text)) " + q;
  // Only rows without a parent, or marked 'mustsumcolumn', are added. A parent of 10 with children
  // 4 and 6 gives 10, not 20.
  if (!pseudoTree)
    return "pglobal.jsonb_merge(" + q +
           ", jsonb_build_object('sumcolumn',pglobal.num_sep(pglobal.numbertochar2(round(coalesce(sum(case when "
           "(to_jsonb(id)->>'parent' is null or (to_jsonb(id)->>'mustsumcolumn')::bool) then " +
           value + tail;
  // The tooltip goes in as an SQL expression, so a literal must arrive already quoted; an empty
  // one becomes ''.
  const std::string tip = tooltip.empty() ? std::string("''") : std::string(tooltip);
  // Plain rows count at gr1 = 0, and rows marked 'group_str' count where the key's ۞۞۞ mark equals
  // 1. The tooltip is replaced only on rows with gr1 = 1.
  return "pglobal.jsonb_merge(" + q + ", jsonb_build_object('tooltip',case when gr1 = 1 then " + tip + " else " + q +
         "->>'tooltip' end, 'sumcolumn',pglobal.num_sep(pglobal.numbertochar2(round(coalesce(sum(case when "
         "to_jsonb(id)->>'parent' is null and (not " +
         q + "?'group_str' and gr1 = 0 or ۞۞۞" + std::string(key) + "۞۞۞ = 1 and " + q + "?'group_str') then " + value +
         tail;
}

}  // namespace tarvik::doc
