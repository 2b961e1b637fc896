// The second half of an engine v2 call: fields, the multi-level header, the mode and the rows
// with their per-cell rights and decorations.

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>
#include <optional>

#include "internal/server/common/cell_format.h"
#include "internal/server/common/cell_rights.h"
#include "internal/server/common/row_context_lock.h"
#include "internal/server/common/table_v2_engine.h"
#include "internal/server/common/type_codes.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/dbpg/render.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"
#include "pkg/global/json_record.h"
#include "pkg/global/text.h"

namespace tarvik::common {
namespace {

namespace json = boost::json;

constexpr std::string_view kDocHeaderSql = "select pglobal.multi_level_header_4(:idprmt, :jscolumn, :idgrown, :userid)";
constexpr std::string_view kServHeaderSql =
    "select pglobal.multi_level_header_serv_4(:idprmt, :jscolumn, :idgrown, :userid)";


// A member of o when present and not null.
const json::value* Present(const json::object& o, std::string_view key) {
  // A missing member and a JSON null are treated alike by the callers.
  const auto* v = o.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}
// A member of another type counts as missing: "readonly": "true" as a string is ignored, as a bool
// it is used.
const json::value* Flag(const json::object& o, std::string_view key) {
  const auto* v = Present(o, key);
  return v && v->is_bool() ? v : nullptr;
}
const json::value* Text(const json::object& o, std::string_view key) {
  const auto* v = Present(o, key);
  return v && v->is_string() ? v : nullptr;
}

// Null, bool and numbers keep their JSON type; a database type without a branch of its own is
// written as text by AppendCellText.
json::value CellJson(const dbpg::Cell& cell) {
  return std::visit(
      [&](const auto& x) -> json::value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
        else if constexpr (std::is_same_v<T, bool>) return x;
        else if constexpr (std::is_same_v<T, int64_t>) return x;
        else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) return double(x);
        else if constexpr (std::is_same_v<T, std::string>) return json::string(x);
        else {
          std::string text;
          dbpg::AppendCellText(text, cell);
          return json::string(text);
        }
      },
      cell.v);
}

std::string CellText(const dbpg::Cell& cell) {
  std::string text;
  dbpg::AppendCellText(text, cell);
  return text;
}

json::value MenuJson(const std::vector<MenuDoc>& menu) {
  json::array a;
  for (const auto& m : menu) {
    auto text = global::RecordToJson(m);
    // An entry that cannot be written as JSON or read back is left out, and the rest of the menu
    // survives.
    if (!text) continue;
    if (auto v = global::ParseJson(*text)) a.push_back(std::move(*v));
  }
  return a;
}

// Groups are arrays of objects with a string "id"; elements of another shape are skipped.
bool InGroups(const json::array& groups, std::string_view key) {
  for (const auto& g : groups) {
    if (!g.is_array()) continue;
    for (const auto& item : g.as_array())
      if (item.is_object())
        if (const auto* id = item.as_object().if_contains("id"); id && id->is_string() && id->as_string() == key)
          return true;
  }
  return false;
}

// The objects of a cell of type 1500028.
json::value ObjectsValue(const json::object& source, const dbpg::Cell& raw) {
  const auto* v = Present(source, "value");
  // With no "value" in the source the raw cell itself may be the array; if it is not one, the
  // result is an empty array, not null.
  if (!v) {
    auto parsed = global::ParseJson(CellText(raw));
    return parsed && parsed->is_array() ? std::move(*parsed) : json::value(json::array());
  }
  if (v->is_string()) return ParseMultiLink(v->as_string());
  json::array out;
  // Items are cut down to id and label, with "" for one that is missing or not a string. A value
  // that is neither string nor array ends as an empty array.
  if (v->is_array())
    for (const auto& item : v->as_array()) {
      if (!item.is_object()) continue;
      const auto* id = Text(item.as_object(), "id");
      const auto* label = Text(item.as_object(), "label");
      out.push_back(json::object{{"id", id ? *id : json::value("")}, {"label", label ? *label : json::value("")}});
    }
  return out;
}

}  // namespace

std::string V2MemberText(const json::value& v) {
  if (v.is_string()) return std::string(v.as_string());
  auto text = global::ToJson(v);
  // A value that cannot be serialized gives an empty text.
  return text ? std::move(*text) : std::string();
}

// The order matters: Fields fills t_.Fields and the key lists, Header adds those fields to the
// composition, and Rows needs the column to field key map. The stages share the main connection,
// so they cannot run side by side.
global::Status V2Engine::Render() {
  std::vector<std::string> headerKeys;
  std::map<std::string, std::string> fieldKeys;
  Fields(headerKeys, fieldKeys);
  if (auto st = Header(headerKeys); !st) return st;
  Mode();
  return Rows(fieldKeys);
}

void V2Engine::Fields(std::vector<std::string>& headerKeys, std::map<std::string, std::string>& fieldKeys) {
  fieldKeys["id"] = "id";
  std::vector<std::string> defaultHidden;
  const auto& r = C(kRows);
  const bool hasRows = ran_ && r.Count > 0;
  const ConfigParam empty;
  int n = 0;
  for (const auto& key : q_.keys) {
    // Counted before the skip below, so a field key follows the column's place in q_.keys. With
    // three columns of which the second has IdPrmt 0, the fields are c1 and c3.
    ++n;
    const auto it = q_.columns.find(key);
    const ConfigParam& R = it == q_.columns.end() ? empty : it->second;
    if (R.IdPrmt == 0) continue;
    bool sumVisible = true;
    // The right to see the sum is asked only where the column has such a predicate; otherwise the
    // sum may be shown.
    if (R.SumColumnView) {
      CellContext ctx;
      ctx.idObj = ownerId_;
      ctx.idPrmt = global::ToInt64(tableId_);
      ctx.idcol = R.IdPrmt;
      ctx.idGrown = obj_.id_grown;
      ctx.userId = userId_;
      sumVisible = GetSumColumnView(ctx, C(kMain)).value;
    }
    std::string sum;
    const bool summed = R.SumColumn || (!R.Face.empty() && R.Face.front().Sumcolumn);
    // The column total is read from the first row alone, out of the "sumcolumn" member of its JSON
    // cell. Rows are counted from 1, and without rows there is nothing to read.
    if (hasRows && summed && sumVisible && r.ColumnsIndex.contains(key)) {
      auto cell = r.Vl(1, key);
      if (cell && std::holds_alternative<std::string>(cell->v))
        if (auto parsed = global::ParseJson(std::get<std::string>(cell->v)); parsed && parsed->is_object())
          if (const auto* s = Present(parsed->as_object(), "sumcolumn")) sum = V2MemberText(*s);
    }
    TableField f;
    f.Key = "c" + std::to_string(n);
    f.Caption = R.Caption;
    f.Collapsable = InGroups(t_.Groups, key);
    f.Label = sum.empty() ? R.Caption : SumLabel(R.Caption, sum);
    f.IdPrmt = key;
    f.Sortable = !R.BlockSort;
    f.Type = R.TypeDynamic;
    f.Style = R.Style;
    f.Class = R.Class;
    f.MassChange = R.MassChange;
    f.Min = R.Min;
    f.Max = R.Max;
    for (const auto& m : R.ColMenu) {
      // An entry without Check is kept unasked; one with Check is dropped when the predicate
      // refuses it.
      if (!m.Check.empty() &&
          !Check(C(kMain), m.Check, !Doc(), ", 'idcol', :idcol", {{"idcol", dbpg::Param(R.IdPrmt)}}))
        continue;
      MenuDoc d;
      d.Id = m.Id;
      d.Title = m.Title;
      d.Type = m.Type;
      d.DontCheckReadOnly = m.DontCheckReadOnly;
      f.ColMenu.push_back(std::move(d));
    }
    // The decoding is offered only when the column has a query for it, and then either to a user
    // with StateKDO.Edit or where InfoDecodingAccessKDO does not demand that right. ColumnCell
    // uses the same right for the cell's own text.
    if (!R.QueryInfodeCoding.empty() && (R.StateKDO.Edit || !R.InfoDecodingAccessKDO)) f.InfoDecoding = R.InfoDecoding;
    f.Format = R.Format;
    const std::string type = R.GetType();
    // Date formats are configured in PostgreSQL notation, which the client does not read; other
    // types keep their format unchanged.
    if (type == "date" || type == "datetime" || type == "time" || type == "month")
      f.Format = global::DateFormatPgToJs(R.Format);
    f.Tooltip = R.Tooltip;
    f.Vertical = R.VerticalCaption;
    f.Visible = !R.NonVisibleByDefault;
    f.Sticky = R.Sticky;
    f.Elems = R.Elems;
    f.NotReselectable = R.NotReselectable;
    f.NotRemovable = R.NotRemovable;
    f.ShowCalc = R.ShowCalc;
    f.UserActionText = R.UserActionText;
    headerKeys.push_back(key);
    if (R.NonVisibleByDefault) defaultHidden.push_back(key);
    t_.Fields.push_back(std::move(f));
    // Rows looks up the field key here by column name, so this must hold the same key as f.Key.
    fieldKeys[key] = "c" + std::to_string(n);
  }
  // The default applies only when no list is set yet; an existing list wins even if it is empty,
  // which keeps a choice of "hide nothing".
  if (!t_.HiddenFields && !defaultHidden.empty()) t_.HiddenFields = std::move(defaultHidden);
}

global::Status V2Engine::Header(const std::vector<std::string>& headerKeys) {
  // Only columns that became fields are sent, so the header query gets no column skipped by
  // Fields.
  json::array keys;
  for (const auto& k : headerKeys) keys.emplace_back(k);
  auto& m = C(kMain);
  // Both queries take the same four parameters, so only the text depends on the kind of owner.
  m.Add(Doc() ? kDocHeaderSql : kServHeaderSql);
  m.SetParam("idprmt", cp_.IdPrmt);
  m.SetParam("jscolumn", json::serialize(keys));
  m.SetParam("idgrown", t_.IdOrg);
  m.SetParam("userid", userId_);
  if (auto st = m.Query(); !st) return st;
  if (m.Count > 0) {
    auto decoded = global::DecodeJson<std::vector<json::array>>(m.Vls(1, 1));
    // An answer that does not decode leaves the composition rows as they were; it does not fail
    // the table.
    if (!decoded.error) t_.Composition.rows = std::move(decoded.value);
  }
  t_.Composition.StartFields();
  for (const auto& f : t_.Fields) (void)t_.Composition.AddField(f);  // a field JSON cannot hold is left out
  return {};
}

void V2Engine::Mode() {
  int64_t mode = cp_.Mode;
  // Mode -1 stops the checks below: each of them runs only for another mode, so none can bring
  // back a change right refused here.
  if (cp_.Bind == -1 || (obj_.execution && cp_.ExecutionNoTableChange) || !cp_.State.Edit) mode = -1;
  if (Doc()) {
    auto& m = C(kMain);
    if (mode != -1 && cp_.Add) {
      CellContext ctx;
      ctx.idObj = ownerId_;
      ctx.idGrown = t_.IdOrg;
      ctx.idPrmt = global::ToInt64(tableId_);
      ctx.userId = userId_;
      // Without the right to add, a user who may still delete gets mode 4, anyone else -1.
      if (!GetAdd(ctx, m).value) mode = GetDelTable(ctx, m).value ? 4 : -1;
    }
    if (mode == 3) {
      // A mode 3 table without a root class cannot ask for its classes.
      if (cp_.IdClsRoot.empty()) {
        mode = -1;
      } else {
        const dbpg::SqlContext none;
        dbpg::GetSql(m, "getlistdoc one class", &none);
        m.SetParam("userid", userId_);
        m.SetParam("id_cls", cp_.IdClsRoot.front());
        const bool ok = !m.Err && m.Query();
        // A failed query, no row and the answer "-1" all count as no class to add.
        if (!ok || m.Count < 1 || m.Vls(1, 1) == "-1") mode = -1;
        // The connection is used again right after this, so the lookup's buffer and error must not
        // stay on it.
        m.SetBuffer({});
        m.Err.reset();
      }
    }
    // The configured query has the last word: it receives the mode worked out so far and its
    // answer replaces it. If it fails, the mode stays as it was and the table still renders.
    if (mode != -1 && !cp_.Changemode.empty()) {
      dbpg::GetSql(m, cp_.Changemode);
      m.SetParam("userid", userId_);
      m.SetParam("mode", mode);
      m.SetParam("id_grown", t_.IdOrg);
      m.SetParam("id_obj", ownerId_);
      if (!m.Err && m.Query()) mode = global::ToInt64(m.Count > 0 ? m.Vls(1, 1) : "");
      m.SetBuffer({});
      m.Err.reset();
    }
  }
  t_.Mode = mode;
  // A version of 0 means none is configured and is sent as 1.
  t_.VersionTable = cp_.VersionTable != 0 ? cp_.VersionTable : 1;
}

// Turns the result of the row query into table rows. For a row it first runs the row context
// query, then builds the cells through ColumnCell or straight from the data, and hands the
// finished row to t_.Rows.
global::Status V2Engine::Rows(const std::map<std::string, std::string>& fieldKeys) {
  const auto& r = C(kRows);
  if (!ran_ || r.Count < 1) return {};
  const auto ti = r.ColumnsIndex.find("tableinfo");
  // The tableinfo column ends the cells of a row; without it the whole result is rendered. Its
  // JSON is read separately and supplies the level used for StyleLevel.
  const size_t end = ti == r.ColumnsIndex.end() ? r.Columns.size() : size_t(ti->second);
  const bool firstIsId = !r.Columns.empty() && r.Columns.front().name == "id";
  const bool hasRowSave = r.ColumnsIndex.contains("rowsave");
  const std::string_view setTitle = Doc() ? "set doc_table_row_dependent" : "set serv_table_row_dependent";
  auto& m = C(kMain);
  std::string rowId, contextAnswer;
  for (int i = 1; i <= r.Count; ++i) {
    // The arena holds the JSON of one row and is released when the row is done. It must be
    // declared before the objects using sp, because storage_ptr does not own it and they have to
    // be destroyed first.
    json::monotonic_resource arena;
    json::storage_ptr sp(&arena);
    // Made anew for each row, so a decoration passed from cell to cell ends with its row.
    json::object carry(sp);
    json::object info(sp);
    if (ti != r.ColumnsIndex.end())
      if (auto parsed = global::ParseJson(r.Vls(i, "tableinfo"), sp); parsed && parsed->is_object())
        info = std::move(parsed->as_object());
    TableRow row(end, sp);
    for (size_t j = 0; j < end; ++j) {
      const std::string& name = r.Columns[j].name;
      auto rawCell = r.Vl(i, int(j + 1));
      const dbpg::Cell raw = rawCell ? *rawCell : dbpg::Cell();
      json::object source(sp);
      if (const auto* text = std::get_if<std::string>(&raw.v))
        if (auto parsed = global::ParseJson(*text, sp); parsed && parsed->is_object())
          source = std::move(parsed->as_object());
      // A cell numbered by "rn" is written only for number 1: with rn 2 the row gets no entry for
      // this column. A cell without "rn" is kept.
      if (const auto* rn = Present(source, "rn"); rn && rn->is_number() && rn->to_number<double>() != 1) continue;
      // The row context query runs at the first column, before a cell of this row asks for a
      // right. GetTable holds the context lock throughout, so a call with the same key cannot set
      // another row in between.
      if (j == 0) {
        dbpg::GetSql(m, setTitle);
        if (m.Err) {
          auto err = *m.Err;
          m.SetBuffer({});
          return err;
        }
        m.SetParam("id_pers", userId_);
        m.SetParam("id_prmt", tableId_);
        m.SetParam("uniq", t_.Unique);
        m.SetParam("id_serv", ownerId_);
        m.SetParam("id_doc", ownerId_);
        m.SetParam("js", hasRowSave ? dbpg::Param(r.Vls(i, "rowsave")) : dbpg::Param());
        // The query gets the whole JSON object when the cell holds one, otherwise the plain text.
        // rowId, which the cell predicates use, is the raw cell text in both cases.
        m.SetParam("id_row", source.empty() ? CellText(raw) : json::serialize(source));
        if (auto st = m.Query(); !st) return st;
        contextAnswer = m.Count > 0 ? m.Vls(1, 1) : "";
        rowId = CellText(raw);
      }
      json::value cell;
      bool hidden = false;
      // A configured column goes through the rights and decorations. Of the others, the first
      // column shows the answer of the context query and the rest show their data as it is.
      if (auto col = q_.columns.find(name); col != q_.columns.end()) {
        cell = ColumnCell(col->second, name, rowId, raw, source, info, carry, hidden, sp);
      } else if (j == 0) {
        cell = json::object{{"value", contextAnswer}};
      } else if (!source.empty()) {
        // When the first column is named "id", a JSON cell passes through with its members intact;
        // otherwise only its "value" is kept.
        if (firstIsId) {
          cell = source;
        } else {
          const auto* v = source.if_contains("value");
          cell = json::object{{"value", v ? *v : json::value()}};
        }
      } else {
        cell = json::object{{"value", CellJson(raw)}};
      }
      // The source's type and tooltip override what ColumnCell chose. A hidden cell is left out,
      // or its blank text would get its old type and tooltip back.
      if (!hidden && cell.is_object()) {
        if (const auto* type = Present(source, "type")) cell.as_object()["type"] = *type;
        if (const auto* tip = Present(source, "tooltip")) cell.as_object()["tooltip"] = *tip;
      }
      const auto fk = fieldKeys.find(name);
      // A column that got no field is stored under the empty key.
      row[fk == fieldKeys.end() ? std::string() : fk->second] = std::move(cell);
    }
    if (auto st = t_.Rows.Add(row); !st) return st;
    // The first row serves as the measure for the remaining r.Count - 1 rows, so it has to be
    // added before the reservation.
    if (i == 1) t_.Rows.ReserveLike(size_t(r.Count - 1));
  }
  return {};
}

// Builds one cell in steps where a later assignment overrides an earlier one, so their order is
// part of the result: value, edit right, menu, visibility, source members, composite, styles,
// decorations. hidden reports to the caller that the cell was blanked; carry takes a decoration on
// to the next cells of the row.
json::value V2Engine::ColumnCell(const ConfigParam& R, const std::string& name, const std::string& rowId,
                                 const dbpg::Cell& raw, const json::object& source, const json::object& info,
                                 json::object& carry, bool& hidden, const json::storage_ptr& sp) {
  json::object c(sp);
  json::object style(sp);
  // ro and e are kept apart. For a readonly column no right is asked and e stays at the column's
  // State.Edit; otherwise both follow the answer of the edit predicate.
  bool ro = R.Readonly;
  bool e = R.State.Edit;
  const bool rawNull = raw.IsNull();
  const std::string clientType = R.TypeDynamic;
  const bool compositeColumn = R.Type == kTypeComposite || R.Type == kTypeRange || clientType == "range";
  // A null cell of a composite column is not decoded; it gets a null value and none of the
  // composite's type, link or background.
  const bool composite = compositeColumn && !rawNull;
  Composite comp;
  if (composite) comp = DecodeComposite(CellText(raw));

  // Value.
  const auto* sourceType = Text(source, "type");
  // A cell whose source says "type": "text" is no list of objects, even in such a column, and
  // takes the ordinary value path.
  if (R.Type == kTypeObjects && !(sourceType && sourceType->as_string() == "text")) {
    c["value"] = ObjectsValue(source, raw);
  } else if (composite) {
    c["value"] = comp.Value;
  } else if (compositeColumn) {
    c["value"] = nullptr;
  } else if (!source.empty()) {
    const auto* v = source.if_contains("value");
    c["value"] = v ? *v : json::value();
  } else {
    c["value"] = CellJson(raw);
  }

  // The cell's context for its predicates, made when the first one is asked.
  std::optional<CellContext> made;
  // The context is built once and returned by reference. A predicate that needs other values must
  // change a copy, as the visibility and decoration checks do, or undo its change, as the edit
  // check does with dopparam.
  auto context = [&]() -> CellContext& {
    if (!made) {
      made.emplace();
      made->idObj = ownerId_;
      made->idGrown = t_.IdOrg;
      made->idPrmt = global::ToInt64(tableId_);
      made->idrow = rowId;
      made->idcol = R.IdPrmt;
      made->userId = userId_;
      made->idServ = servId_;
    }
    return *made;
  };
  // The cell predicates run on the check connection, while the menu checks below use the main one.
  const ConnSource held(C(kCheck));
  // Edit right.
  if (!ro) {
    bool allowed;
    if (Doc()) {
      auto& ctx = context();
      ctx.dopparam["idcoloriginal"] = name;
      allowed = GetEdit(ctx, held).value;
      ctx.dopparam.clear();
    } else {
      allowed = GetEditServV2(context(), held).value;
    }
    ro = !allowed;
    e = allowed;
  }
  // Cell menu.
  const std::string type = R.GetType();
  // An empty link or file cell that may be edited gets a plain null value, and its configured menu
  // is not built, so no View predicate is run for it.
  if ((type == "link" || type == "links" || type == "file") && rawNull && e && !ro) {
    c["value"] = nullptr;
  } else {
    std::vector<MenuDoc> menu;
    for (const auto& entry : R.Menu) {
      if (!entry.View.empty()) {
        json::object dop;
        dop["contextmenu"] = entry.Id;
        if (!Check(C(kMain), entry.View, !Doc(), ", 'idrow', :idrow",
                   {{"idrow", dbpg::Param(rowId)},
                    {"idGrown", dbpg::Param(obj_.id_grown)},
                    {"dopparam", dbpg::Param(std::move(dop))}}))
          continue;
      }
      MenuDoc d;
      d.Id = entry.Id;
      d.Title = entry.Title;
      d.Type = entry.Type;
      d.ContentType = entry.ContentType;
      d.Contentlabel = entry.ContentLabel;
      d.Queryselect = entry.QuerySelect;
      menu.push_back(std::move(d));
    }
    if (!menu.empty()) c["menu"] = MenuJson(menu);
  }
  // Visibility.
  if (Doc() && R.VisibleCell) {
    CellContext v = context();
    v.idGrown = obj_.id_grown;
    if (!GetVisibleCell(v, held).value) {
      c["type"] = "text";
      c["value"] = "";
      c["readonly"] = true;
      if (const auto* span = Present(source, "rowspan")) c["rowspan"] = global::ToFloat64(V2MemberText(*span));
      hidden = true;
      return c;
    }
  }
  // Keys from the configuration and the source object.
  if (const auto* menu = source.if_contains("menu")) c["menu"] = *menu;
  if ((R.Type == kTypeText || R.Type == kTypeNumber || R.Type == kTypeDate) && !R.QuerySelect.empty())
    c["fillable"] = true;
  bool readonly = ro ? true : !e;
  // The source may change the flag only where e holds, so it cannot open a cell whose edit right
  // was refused. "readonly" is read after "edit" and wins: with both true the cell is readonly.
  if (e)
    if (const auto* edit = Flag(source, "edit")) readonly = !edit->as_bool();
  if (const auto* face = Present(source, "face")) c["face"] = *face;
  if (e)
    if (const auto* r = Flag(source, "readonly")) readonly = r->as_bool();
  if (const auto* h = Flag(source, "hidden")) c["hidden"] = *h;
  if (const auto* v = Present(source, "elems")) c["elems"] = *v;
  if (const auto* v = Present(source, "action")) c["action"] = *v;
  if (!R.ConfirmBox.is_null()) c["confirmable"] = true;
  const ParamFace* face = R.Face.empty() ? nullptr : &R.Face.front();
  if (face && !face->Icon.empty() && !Present(source, "value")) {
    // The icon stands in for a missing value. It is shown where the user can fill the cell, or
    // where the cell is not null but holds only the text "null" or an id.
    const bool editable = e && !ro && !readonly;
    if (editable || (!rawNull && (CellText(raw) == "null" || Present(source, "id")))) c["icon"] = face->Icon;
  }
  if (composite) {
    c["type"] = comp.Type;
    if (comp.Type == "link") {
      c["value_id"] = comp.ValueId;
      c["access"] = false;
    }
    // This comes after the source's flags and replaces them, but a composite cannot lift ro. A
    // range is readonly in any case.
    if (!ro) readonly = comp.Readonly;
    if (clientType == "range") readonly = true;
    if (!comp.Background.empty()) style["background"] = comp.Background;
  }
  c["readonly"] = readonly;
  for (const char* key : {"min", "max", "class"})
    if (const auto* v = Present(source, key)) c[key] = V2MemberText(*v);
  for (const char* key : {"color", "text-align", "white-space", "text-decoration", "font-weight"})
    if (const auto* v = Present(source, key)) style[key] = V2MemberText(*v);
  // Written after the source's own styles, so a decoration carried along the row wins over them.
  for (const auto& kv : carry) style[kv.key()] = kv.value();
  if (R.TextDecorationLineThrough) {
    CellContext l = context();
    l.idGrown = obj_.id_grown;
    l.idcol = composite ? 0 : R.IdPrmt;
    // The predicate works in reverse: the line is drawn when it answers false.
    if (!GetTextDecorationLineThrough(l, held).value) {
      style["text-decoration"] = "line-through";
      // Only the cells after this one receive the decoration, since the earlier ones are already
      // built.
      if (R.ApplyDecorationToAll && !carry.contains("text-decoration")) carry["text-decoration"] = "line-through";
    }
  }
  if (const auto* v = Flag(source, "preview")) c["preview"] = *v;
  if (const auto* v = Flag(source, "IsAccessClass")) c["access"] = *v;
  // "access" is read after "IsAccessClass" and overrides it. The two lines below work alike:
  // {"id": 5, "value_id": 7} gives value_id "7".
  if (const auto* v = Flag(source, "access")) c["access"] = *v;
  if (const auto* v = Present(source, "id")) c["value_id"] = V2MemberText(*v);
  if (const auto* v = Present(source, "value_id")) c["value_id"] = V2MemberText(*v);
  if (R.Rows != 0) c["rows"] = R.Rows;
  if (R.MaxRows != 0) c["maxrows"] = R.MaxRows;
  if (R.Multiple) c["multiple"] = true;
  // Accepts a number or its text: 2 and "2" both give 2.
  if (const auto* span = Present(source, "rowspan")) c["rowspan"] = global::ToFloat64(V2MemberText(*span));
  if (!style.empty()) c["style"] = std::move(style);
  if (const auto* v = Text(source, "tooltip")) c["tooltip"] = *v;
  if (const auto* v = Text(source, "infodecoding"); v && (R.StateKDO.Edit || !R.InfoDecodingAccessKDO))
    c["infodecoding"] = *v;
  if (const auto* v = Flag(source, "hidden2")) c["hidden2"] = *v;
  // Without the right to the decoding the cell is shown as plain text with no access.
  if (!R.InfoDecoding.empty() && !R.StateKDO.Edit && R.InfoDecodingAccessKDO) {
    c["access"] = false;
    c["type"] = "text";
  }
  // Decorations and level.
  if (Doc()) {
    // The first decoration whose condition holds sets the class and ends the search, so their
    // order is their priority. If a condition was tried and none held, the class is null, even if
    // the source had given one.
    for (const auto& d : R.Decoration) {
      if (d.Condition.empty() || d.Class.empty()) continue;
      CellContext dc = context();
      dc.idcol = composite ? 0 : R.IdPrmt;
      if (GetDecorationCells(dc, d.Condition, {}, held).value) {
        c["class"] = d.Class;
        break;
      }
      c["class"] = nullptr;
    }
  }
  if (!R.StyleLevel.empty())
    if (const auto* lev = info.if_contains("lev"); lev && lev->is_number() && lev->to_number<double>() != 0) {
      // The level is cut to a whole number and used as a text key: 2 looks for "2", then for "-"
      // as the style of levels not listed. Level 0 or no level gets no style2.
      auto it = R.StyleLevel.find(std::to_string(int64_t(lev->to_number<double>())));
      if (it == R.StyleLevel.end()) it = R.StyleLevel.find("-");
      if (it != R.StyleLevel.end()) {
        json::object s;
        for (const auto& [k, v] : it->second) s[k] = v;
        c["style2"] = std::move(s);
      }
    }
  return c;
}

global::Status GetTable(std::string_view kind, std::string_view userId, Table& table, std::string_view /*extraWhere*/,
                        bool all, const TableCall& call, ConfigParam cp) {
  if (kind != kOwnerDoc && kind != kOwnerServ) return global::Error("неизвестный вид таблицы: " + std::string(kind));
  // The separator keeps neighbouring parts apart: without it "1" and "23" would give the same key
  // as "12" and "3", and unrelated tables would wait for each other.
  const std::string key = std::string(kind) + '\x1f' + std::string(userId) + '\x1f' + table.IdPrmt + '\x1f' +
                          table.Unique + '\x1f' + table.IdObj;
  // The guard lives until the function returns, so it covers both halves of the call, including
  // the row contexts set in Rows. A lock that is not granted ends the call before a query is run.
  auto guard = RowContextLocks::Shared().Lock(key, call.stop);
  if (!guard) return guard.error();
  V2Engine engine(kind, userId, table, all, call, std::move(cp));
  if (auto st = engine.Run(); !st) return st;
  return engine.Render();
}

}  // namespace tarvik::common
