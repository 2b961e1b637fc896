// One cell of a service table's page row: its value in the form of its column's type, the
// user's edit right and the first decoration that holds (asked of the database), then the
// editing, composite, display and KDO properties from the cell's object and the column's
// configuration; last the cell's own "type" and "tooltip".

#include "internal/server/common/cell_format.h"
#include "internal/server/common/type_codes.h"
#include "internal/server/serv/table_answer.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"

namespace tarvik::serv {
namespace {

namespace json = boost::json;
using common::ConfigParam;

// An explicit null counts as an absent member, so callers test one pointer for both.
const json::value* Member(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}
// A member of another type counts as absent: an "edit" holding the text "false" does not change
// the cell's edit state.
const json::value* Flag(const json::object& o, std::string_view key) {
  const auto* v = Member(o, key);
  return v && v->is_bool() ? v : nullptr;
}
const json::value* Text(const json::object& o, std::string_view key) {
  const auto* v = Member(o, key);
  return v && v->is_string() ? v : nullptr;
}

// Null, a number, unparsable text and JSON that is not an object all come back as an empty object.
// ConvertCell takes emptiness as the sign to show the raw value, so the text 12 stays a plain
// value.
json::object Decode(const dbpg::Cell& raw, json::storage_ptr sp) {
  if (const auto* text = std::get_if<std::string>(&raw.v)) {
    auto v = global::ParseJson(*text, sp);
    if (v && v->is_object()) return std::move(v->get_object());
  }
  return json::object(sp);
}

// The records of a list of {"id", "label"} objects; other entries are left out.
json::array Records(const json::array& list, json::storage_ptr sp) {
  json::array out(sp);
  for (const auto& e : list) {
    const auto* o = e.if_object();
    if (!o) continue;
    const auto* id = Text(*o, "id");
    const auto* label = Text(*o, "label");
    if (!id || !label) continue;
    json::object r(sp);
    r["id"] = *id;
    r["label"] = *label;
    out.push_back(std::move(r));
  }
  return out;
}

// A non-null "value" decides alone: text holding the entry separator is split, an array goes
// through Records, anything else gives an empty list. Only without it is the raw text tried as a
// bare array, so {"value":null}, which an aggregate over no objects yields, also ends as an empty
// list.
json::array Objects(const json::object& decoded, const dbpg::Cell& raw, json::storage_ptr sp) {
  if (const auto* v = Member(decoded, "value")) {
    if (v->is_string() && std::string_view(v->get_string()).find("/||\\") != std::string_view::npos) {
      json::array out(sp);
      for (auto& e : common::ParseMultiLink(v->get_string())) out.push_back(json::value(e, sp));
      return out;
    }
    if (v->is_array()) return Records(v->get_array(), sp);
    return json::array(sp);
  }
  if (const auto* text = std::get_if<std::string>(&raw.v))
    if (auto v = global::ParseJson(*text); v && v->is_array()) return Records(v->get_array(), sp);
  return json::array(sp);
}

// The cells of the row by column key, for a decoration's condition.
json::object PostData(const AnswerInput& in, const CellInput& cell, json::storage_ptr sp) {
  json::object out(sp);
  // Column p of the list describes result column p; the shorter of the two bounds the walk.
  const size_t n = std::min(cell.columns->size(), in.result.Names().size());
  for (size_t p = 0; p < n; ++p) {
    const auto& caption = (*cell.columns)[p].caption;
    auto it = in.q.captions.find(caption);
    if (it == in.q.captions.end()) continue;
    const auto raw = in.result.At(cell.row, p);
    if (!std::holds_alternative<std::string>(raw.v)) continue;
    out[ColumnKey(in.q, caption, *it->second)] = Decode(raw, sp);
  }
  return out;
}

// The part number of a range key: 15_2 gives 2. A key with no underscore, or with more than one,
// gives 0.
int64_t RangeId(std::string_view key) {
  const auto at = key.find('_');
  if (at == std::string_view::npos || key.find('_', at + 1) != std::string_view::npos) return 0;
  return global::ToInt64(key.substr(at + 1));
}

}  // namespace

int64_t CellInt(const dbpg::Cell& c) {
  if (const auto* i = std::get_if<int64_t>(&c.v)) return *i;
  if (const auto* s = std::get_if<std::string>(&c.v)) return global::ToInt64(*s);
  return 0;
}

// Later steps overwrite keys that earlier ones set, so their order is the precedence: a class from
// the cell object beats a decoration's, and a type from the cell object, set in finish, beats the
// one from a composite or from step 8.
json::object ConvertCell(const AnswerInput& in, const CellInput& cell, AnswerLookups& db, json::storage_ptr sp) {
  const auto raw = in.result.At(cell.row, cell.col);
  json::object decoded = Decode(raw, sp);
  json::object p(8, sp);
  // There are two levels of pointer: a null cell.config means the caller did not look, while a
  // null behind it means the column has no configuration, and the lookup is not repeated.
  const ConfigParam* found = cell.config ? *cell.config : ColumnConfig(in.q, cell.column->caption);

  const auto finish = [&] {
    if (const auto* v = Text(decoded, "type")) p["type"] = *v;
    if (const auto* v = Text(decoded, "tooltip")) p["tooltip"] = *v;
    return std::move(p);
  };

  // 1. The value.
  if (!found) {
    // Without configuration an object cell yields just its type and tooltip, with no value.
    if (decoded.empty()) p["value"] = doc::CellJson(raw, sp);
    return finish();
  }
  const ConfigParam& c = *found;
  const std::string key = cell.key ? *cell.key : ColumnKey(in.q, cell.column->caption, c);
  const std::string rowId = cell.rowId ? *cell.rowId : doc::CellText(in.result.At(cell.row, 0));
  std::optional<common::Composite> composite;
  const auto* ownType = Text(decoded, "type");
  // A cell of an objects column whose own type is "text" skips the list form and keeps its value
  // as it came.
  if (c.Type == common::kTypeObjects && !(ownType && ownType->get_string() == "text")) {
    p["value"] = Objects(decoded, raw, sp);
  } else if (c.Type == common::kTypeComposite || c.Type == common::kTypeRange || c.TypeDynamic == "range") {
    if (raw.IsNull()) {
      p["value"] = nullptr;
    } else {
      composite = common::DecodeComposite(doc::CellText(raw));
      p["value"] = json::value(composite->Value, sp);
    }
  } else if (!decoded.empty()) {
    // Moved out: nothing below reads the cell object's value.
    auto* v = decoded.if_contains("value");
    p["value"] = v ? std::move(*v) : json::value(nullptr, sp);
  } else {
    p["value"] = doc::CellJson(raw, sp);
  }

  // The cell as the checks see it.
  common::CellContext context;
  context.idPrmt = in.ids.table;
  context.idrow = rowId;
  context.idcol = c.IdPrmt;
  context.idGrown = in.ids.orgId;
  context.userId = in.ids.userId;

  // 2. The edit right.
  bool R = c.Readonly, E = c.State.Edit;
  // The database is asked only when the column has Edit, is not read-only and the table has no
  // DynamicFilling; otherwise the configured state stands. After an answer R and E are opposites.
  if (in.tableConfig.DynamicFilling.empty() && c.Edit && !R) {
    common::CellContext x = context;
    x.idServ = in.ids.serv;
    E = db.Edit(x);
    R = !E;
  }

  // 3. Decorations: the first that holds gives the class.
  std::optional<json::object> postdata;
  for (const auto& d : c.Decoration) {
    if (d.Condition.empty() || d.Class.empty()) continue;
    // Built at the first usable decoration and reused by the rest, since it decodes the whole row.
    // It reads the result afresh, so the value moved out of decoded in step 1 is not missed.
    if (!postdata) postdata = PostData(in, cell, sp);
    common::CellContext x = context;
    x.idObj = in.ids.servId;
    x.rangeid = RangeId(key);
    if (db.Decoration(x, d.Condition, *postdata)) {
      p["class"] = d.Class;
      break;
    }
    // Stays null when conditions were checked and none held; without a usable decoration this step
    // writes no key.
    p["class"] = nullptr;
  }

  // 4. The menu.
  if (const auto* v = decoded.if_contains("menu")) p["menu"] = *v;

  // 5. Editing.
  if ((c.Type == common::kTypeText || c.Type == common::kTypeNumber || c.Type == common::kTypeDate) &&
      !c.QuerySelect.empty())
    p["fillable"] = true;
  bool readonly = R ? true : !E;
  // The cell's flags count only while E holds, and "readonly" is read last: "edit" false with
  // "readonly" false leaves the cell not read-only.
  if (E) {
    if (const auto* v = Flag(decoded, "edit")) readonly = !v->get_bool();
    if (const auto* v = Flag(decoded, "readonly")) readonly = v->get_bool();
  }
  p["readonly"] = readonly;
  for (std::string_view m : {"face", "elems", "action"})
    if (const auto* v = Member(decoded, m)) p[m] = *v;
  if (const auto* v = Flag(decoded, "hidden")) p["hidden"] = *v;
  if (!c.ConfirmBox.is_null()) p["confirmable"] = true;
  const bool editable = E && !R && !readonly;
  // An editable cell shows the icon even when empty; any other needs a non-null id in its object.
  if (!c.Icon.empty() && (editable || !raw.IsNull()) && (editable || Member(decoded, "id"))) p["icon"] = c.Icon;

  // 6. A composite cell's own type, link, read-only and background.
  json::object style(sp);
  if (composite) {
    if (!composite->Type.empty()) p["type"] = composite->Type;
    if (composite->Type == "link") {
      p["value_id"] = json::value(composite->ValueId, sp);
      p["access"] = false;
    }
    if (!R) p["readonly"] = composite->Readonly;
    if (c.TypeDynamic == "range") p["readonly"] = true;
    if (!composite->Background.empty()) style["background"] = composite->Background;
  }

  // 7. Display.
  for (std::string_view m : {"min", "max", "class"})
    if (const auto* v = Member(decoded, m)) p[m] = global::JsonToString(*v);
  for (std::string_view m : {"color", "text-align", "white-space", "text-decoration", "font-weight"})
    if (const auto* v = Member(decoded, m)) style[m] = global::JsonToString(*v);
  for (std::string_view m : {"preview", "hidden2"})
    if (const auto* v = Flag(decoded, m)) p[m] = *v;
  // The later line wins: "access" over "IsAccessClass", then "value_id" over "id", and all of them
  // over what a link set in step 6.
  if (const auto* v = Flag(decoded, "IsAccessClass")) p["access"] = *v;
  if (const auto* v = Flag(decoded, "access")) p["access"] = *v;
  if (const auto* v = Member(decoded, "id")) p["value_id"] = global::JsonToString(*v);
  if (const auto* v = Member(decoded, "value_id")) p["value_id"] = global::JsonToString(*v);
  if (c.Rows != 0) p["rows"] = c.Rows;
  if (c.MaxRows != 0) p["maxrows"] = c.MaxRows;
  if (cell.span != 0) p["rowspan"] = cell.span;
  if (c.Multiple) p["multiple"] = true;
  if (!style.empty()) p["style"] = std::move(style);
  if (const auto* v = Text(decoded, "tooltip")) p["tooltip"] = *v;

  // 8. KDO rules and the level's style.
  const bool kdoEdit = c.StateKDO.Edit;
  if (const auto* v = Text(decoded, "infodecoding"); v && (kdoEdit || !c.InfoDecodingAccessKDO)) p["infodecoding"] = *v;
  // Runs after the access flags of step 7, so they cannot reopen a column closed for lack of the
  // KDO edit right.
  if (!c.InfoDecoding.empty() && c.InfoDecodingAccessKDO && !kdoEdit) {
    p["access"] = false;
    p["type"] = "text";
  }
  if (!c.StyleLevel.empty() && cell.level) {
    const auto lev = in.result.At(cell.row, *cell.level);
    // The level's text is the key and its number must be positive: lev 2 takes the style under
    // "2", while null or 0 takes none.
    if (auto it = c.StyleLevel.find(doc::CellText(lev)); it != c.StyleLevel.end() && CellInt(lev) > 0) {
      json::object s(sp);
      for (const auto& [k, v] : it->second) s[k] = v;
      p["style2"] = std::move(s);
    }
  }

  // 9. The cell's own type and tooltip.
  return finish();
}

}  // namespace tarvik::serv
