// The column step of the service table engine: each visible column row becomes the cell
// expression, search, filter and sum elements of the generated statement and the lookup entries
// the order, the filters and the cells use later.

#include "internal/server/common/type_codes.h"
#include "internal/server/dbpg/render.h"
#include "internal/server/doc/v1_columns.h"
#include "internal/server/doc/v1_query.h"
#include "internal/server/serv/table_column_step.h"
#include "pkg/global/convert.h"

namespace tarvik::serv {
namespace {

using common::ConfigParam;

// The default captions of the four parts of a range: operator 1, value 1, operator 2, value 2.
constexpr std::string_view kRangeCaptions[4] = {"оп1", "знач1", "оп2", "знач2"};

// Starts with a comma, like the other fragments added to innerSelect here, so it has to follow an
// existing element of the select list.
std::string PlainCell(std::string_view attr, std::string_view caption) {
  return "\n,jsonb_build_object('value', orc." + std::string(attr) + ") as " + Quoted(caption);
}

}  // namespace

// The alias in the inner select and later references to the column have to share this one
// spelling, or the statement would name a column that does not exist.
std::string Quoted(std::string_view caption) { return doc::QuoteKey(doc::HeldKey(caption)); }
std::string ValueSearch(std::string_view caption) { return Quoted(caption) + "->>'value'"; }

// A cell's filter text takes precedence over its value: {"value":"1 000","filter":"1000"} is
// compared as 1000. The ? operator tests for the key, so a filter that is null is still chosen.
std::string FilterExpression(std::string_view name) {
  const std::string q = Quoted(name);
  return q + "->>(case when " + q + "?'filter' then 'filter' else 'value' end)";
}

// Adds the column total to the cell on each row and keeps the column's alias. Ordering the window
// by a constant makes all rows peers, so the running sum is the full one: cells 10, 20 and 5 each
// get the formatted 35. Nulls are skipped, a column with nothing to sum gives 0, and text that is
// not a number fails the statement.
std::string SumExpression(std::string_view caption) {
  const std::string q = Quoted(caption);
  return "pglobal.jsonb_merge(" + q +
         ",jsonb_build_object('sumcolumn', pglobal.num_sep(pglobal.numbertochar2(coalesce((sum((" + q +
         "->>(case when " + q +
         "?'sumcolval' then 'sumcolval' else 'value' end))::numeric) over (order by 1)),0))))) " + q;
}

const SelectedColumn* ServQuery::SelectedByKey(std::string_view key) const {
  for (const auto& s : selected)
    if (s.key == key) return &s;
  return nullptr;
}

bool ServQuery::IsSelected(std::string_view caption) const {
  for (const auto& s : selected)
    if (s.caption == caption) return true;
  return false;
}

global::Status RunServColumns(const std::vector<ServColumnRow>& rows, const ServIds& ids, ServQuery& q,
                              common::Table& table, TableLookups& db) {
  ColumnStep step(ids, q, table, db);
  for (size_t i = 0; i < rows.size(); ++i)
    if (auto st = step.Row(rows[i], i + 1); !st) return st;
  return {};
}

// The layers go on in order: defaults, the stored state, then config, which may override Readonly
// and MassChange, and last the row's own attribute, table, type and id, which beat anything config
// says about them.
global::Status ColumnStep::Row(const ServColumnRow& r, size_t number) {
  ConfigParam c;
  c.MassChange = true;
  doc::DecodeOver(r.state, c.State);
  c.Readonly = !c.State.Edit;
  doc::DecodeOver(r.config, c);
  c.SaveTableColumn = r.attr;
  c.SaveTable = r.tbl;
  c.Type = r.type;
  c.IdPrmt = global::ToInt64(r.id);
  if (c.Seqnumber || c.SeqnumberNext) c.MassChange = false;
  c.StateKDO = db_.StateKDO(c.IdPrmt);
  if (!c.Face.empty() && !c.Face.front().Tooltip.empty()) c.Tooltip = c.Face.front().Tooltip;
  c.Caption = r.name;
  if (!c.State.Visible) return {};

  // The maps keep this snapshot, so a later change to c reaches them only through another Snapshot
  // call, as in Captioned.
  auto snapshot = q_.Snapshot(c);
  q_.captions.insert_or_assign(r.name, snapshot);
  q_.byKey.insert_or_assign(r.id, snapshot);
  q_.captionKey.insert_or_assign(r.name, r.id);

  // "<position> <direction>": a non-zero position orders by the column this row selects first.
  std::optional<std::pair<int64_t, std::string>> sort;
  // "2 desc" gives position 2 and direction desc, "2" an empty direction, and "0 asc" no sort.
  if (!c.Sort.empty()) {
    const auto blank = c.Sort.find(' ');
    const int64_t position = global::ToInt64(std::string_view(c.Sort).substr(0, blank));
    if (position != 0) sort.emplace(position, blank == std::string::npos ? std::string() : c.Sort.substr(blank + 1));
  }
  const size_t selectedBefore = q_.selected.size();
  auto st = !c.DynamicFillingColumns.empty() ? Dynamic(r, c) : Kind(r, c, number);
  if (!st) return st;
  // A column that selected nothing has no caption to sort by. For a range or a dynamic column the
  // first part carries the sort, and of two columns with the same position the later one wins.
  if (sort && q_.selected.size() > selectedBefore)
    q_.sorts.insert_or_assign(sort->first, SortPosition{q_.selected[selectedBefore].caption, sort->second});
  return {};
}

void ColumnStep::Captioned(const ServColumnRow& r, ConfigParam& c, bool byKey) {
  // The looked-up caption may differ from r.name, whose entries from Row remain. Callers must use
  // c.Caption from here on for the alias, the search and the selection.
  c.Caption = db_.ColumnName(c, r.name);
  auto snapshot = q_.Snapshot(c);
  q_.captions.insert_or_assign(c.Caption, snapshot);
  if (byKey) q_.byKey.insert_or_assign(r.id, snapshot);
  q_.captionKey.insert_or_assign(c.Caption, r.id);
}

// Both entries refer to the column by its id, not its caption, and the two lists grow together.
void ColumnStep::Standard(const ServColumnRow& r) {
  q_.ids.push_back(Quoted(r.id));
  q_.filters.push_back(FilterExpression(r.id));
}

void ColumnStep::Select(const std::string& caption, const std::string& key, std::string outer) {
  q_.middle.push_back(Quoted(caption));
  q_.outer.push_back(outer.empty() ? Quoted(caption) : std::move(outer));
  q_.selected.push_back({caption, key});
}

// One configured column becomes one selected column per lookup row: id 15 with dynamic id 3 has
// the key 15_3. The configuration is filed in captions under both that key and the name, so either
// finds it.
global::Status ColumnStep::Dynamic(const ServColumnRow& r, ConfigParam& c) {
  auto columns = db_.DynamicColumns(c.DynamicFillingColumns, c.IdPrmt);
  if (!columns) return columns.error();
  for (const auto& d : *columns) {
    c.Caption = d.name;
    const std::string key = r.id + "_" + d.id;
    auto snapshot = q_.Snapshot(c);
    q_.captions.insert_or_assign(key, snapshot);
    q_.captions.insert_or_assign(d.name, snapshot);
    q_.byKey.insert_or_assign(d.id, snapshot);
    q_.captionKey.insert_or_assign(d.name, key);
    q_.keys.push_back(key);
    q_.innerSelect += PlainCell(r.attr, d.name);
    q_.search.push_back(ValueSearch(d.name));
    Select(d.name, key, c.SumColumn ? SumExpression(d.name) : std::string());
  }
  return {};
}

global::Status ColumnStep::Kind(const ServColumnRow& r, ConfigParam& c, size_t number) {
  const std::string& id = r.id;
  const std::string& attr = r.attr;
  const std::string& name = r.name;
  switch (r.type) {
    case common::kTypeText:
      Standard(r);
      Captioned(r, c);
      q_.keys.push_back(id);
      q_.innerSelect += PlainCell(attr, c.Caption);
      q_.search.push_back(ValueSearch(c.Caption));
      Select(c.Caption, id);
      break;
    case common::kTypeNumber: {
      Standard(r);
      Captioned(r, c);
      q_.keys.push_back(id);
      // A value expression on the first face takes the place of the stored attribute.
      if (!c.Face.empty() && !c.Face.front().Value.empty())
        q_.innerSelect += "\n,jsonb_build_object('value', " + c.Face.front().Value + ") as " + Quoted(c.Caption);
      else
        q_.innerSelect += PlainCell(attr, c.Caption);
      q_.search.push_back(ValueSearch(c.Caption));
      Select(c.Caption, id, c.SumColumn ? SumExpression(c.Caption) : std::string());
      break;
    }
    case common::kTypeDate: {
      Standard(r);
      Captioned(r, c);
      q_.keys.push_back(id);
      std::string format;
      (void)dbpg::AppendQuoted(format, c.Format.empty() ? std::string_view("dd.mm.yyyy") : std::string_view(c.Format));
      q_.innerSelect +=
          "\n, jsonb_build_object('value', to_char(orc." + attr + ", " + format + ")) as " + Quoted(c.Caption);
      q_.search.push_back(ValueSearch(c.Caption));
      Select(c.Caption, id);
      break;
    }
    case common::kTypeParamName:
      Standard(r);
      q_.keys.push_back(id);
      q_.innerSelect += "\n,jsonb_build_object('value', (select p1.name from p p1 where p1.id_prmt = orc." + attr +
                        "), 'id', orc." + attr + ") as " + Quoted(name);
      q_.search.push_back(ValueSearch(name));
      Select(name, id);
      break;
    case common::kTypeBool:
      Standard(r);
      q_.innerSelect += PlainCell(attr, name);
      // The search sees Да or Нет instead of true or false; a null compares as unknown and falls
      // to Нет.
      q_.search.push_back(" case when " + Quoted(name) + "->>'value' = 'true' then 'Да' else 'Нет' end ");
      Select(name, id);
      break;
    case common::kTypeObjects:
      Standard(r);
      q_.keys.push_back(id);
      // Objects 7 Pen and 8 Ink become 7/|\Pen/||\8/|\Ink, which the cell stage splits again, so
      // the separators must match there. Without an order by, the sequence is up to the database.
      q_.innerSelect +=
          "\n,jsonb_build_object('value', (select string_agg(o.id_obj::text|+'/|\\'|+o.name, '/||\\') "
          "from object o where id_obj in (select unnest(orc." +
          attr + ")))) as " + Quoted(name);
      q_.search.push_back(ValueSearch(name));
      Select(name, id);
      break;
    case common::kTypeComposite:
      Standard(r);
      // nullif turns an empty organisation id into null, as casting an empty text to uuid would
      // fail. Nothing is added to search, so a search does not cover these columns.
      q_.innerSelect += "\n,pparam.composite_service(" + id +
                        ", orc.id_serv, orc.id_obj_rlt_cnt, nullif(:id_grown, '')::uuid, :userId::uuid) as " +
                        Quoted(name);
      Select(name, id);
      break;
    case common::kTypePassword:
      Standard(r);
      q_.innerSelect += PlainCell(attr, name);
      q_.search.push_back(ValueSearch(name));
      Select(name, id);
      break;
    case common::kTypeRange:
      Standard(r);
      Range(r, c);
      break;
    case common::kTypeTableRows:
      Standard(r);
      // With no face, or a first face on another table, the column is not selected at all.
      if (!c.Face.empty() && c.Face.front().Table == "orc") {
        q_.keys.push_back(id);
        q_.innerSelect +=
            "\n,jsonb_build_object('value', (select string_agg(orc_orc.id_obj_rlt_cnt::text|+'/|\\'|+"
            "orc_orc." +
            c.Face.front().Value +
            ", '/||\\') from orc orc_orc where orc_orc.id_obj_rlt_cnt "
            "in (select unnest(orc." +
            attr + ")))) as " + Quoted(name);
        q_.search.push_back(ValueSearch(name));
        Select(name, id);
      }
      break;
    case common::kTypeInterval:
      Standard(r);
      // With byKey false, the entry under the id stays the one Row made, with the row's own name
      // as caption.
      Captioned(r, c, false);
      q_.keys.push_back(id);
      q_.innerSelect += "\n, jsonb_build_object('value', orc." + attr + "::text) as " + Quoted(c.Caption);
      q_.search.push_back(FilterExpression(c.Caption));
      Select(c.Caption, id);
      break;
    case common::kTypeButton: {
      Standard(r);
      // The first face with a ValueId supplies the id expression; without one the cell holds a
      // null value alone.
      const common::ParamFace* withId = nullptr;
      for (const auto& f : c.Face)
        if (!f.ValueId.empty()) {
          withId = &f;
          break;
        }
      if (withId)
        q_.innerSelect += "\n,jsonb_build_object('value', null, 'id', " + withId->ValueId + ") as " + Quoted(name);
      else
        q_.innerSelect += "\n,jsonb_build_object('value', null) as " + Quoted(name);
      q_.search.push_back(ValueSearch(name));
      Select(name, id);
      if (!c.Face.empty()) c.Icon = c.Face.front().Icon;
      // The icon is set after Row took its snapshot, so the caption needs a new one to carry it.
      q_.captions.insert_or_assign(name, q_.Snapshot(c));
      break;
    }
    case common::kTypeRowObject:
      LinkTable(r, c, number);
      break;
    case common::kTypeLink:
      return Link(r, c);
    default:
      break;  // a code without a kind adds nothing more
  }
  return {};
}

// One range becomes four selected columns, each from the same database function with its part
// number. For id 15 the second part has the key 15_2, from which the cell stage takes range id 2.
// The default captions serve only a column with no faces.
void ColumnStep::Range(const ServColumnRow& r, ConfigParam& c) {
  const std::string& id = r.id;
  std::string caption = r.name;
  std::string element;
  const bool hasFaces = !c.Face.empty();
  for (size_t k = 1; k <= 4; ++k) {
    const common::ParamFace* face = k <= c.Face.size() ? &c.Face[k - 1] : nullptr;
    if (!hasFaces)
      caption = std::string(kRangeCaptions[k - 1]);
    else if (face && !face->Caption.empty())
      caption = face->Caption;
    const std::string part = std::to_string(k);
    q_.innerSelect += "\n,pparam.param_range_service(" + id +
                      ", orc.id_serv, orc.id_obj_rlt_cnt, nullif(:id_grown, '')::uuid, :userId::uuid, " + part +
                      ") as " + Quoted(caption);
    element += (k == 1 ? "" : ",") + Quoted(caption);
    c.Caption = caption;
    c.IdPrmt = int64_t(k);
    // Emptied for a part without a face, which would otherwise inherit the previous part's style.
    c.Style = face ? face->Style : common::TextMap{};
    const std::string key = id + "_" + part;
    auto snapshot = q_.Snapshot(c);
    q_.captions.insert_or_assign(caption, snapshot);
    q_.byKey.insert_or_assign(key, snapshot);
    q_.captionKey.insert_or_assign(caption, key);
    q_.keys.push_back(key);
    q_.selected.push_back({caption, key});
  }
  // The four names go in as a single element here, while selected got four entries, so positions
  // in middle and outer do not match those in selected.
  q_.middle.push_back(element);
  q_.outer.push_back(element);
}

}  // namespace tarvik::serv
