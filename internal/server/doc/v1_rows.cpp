/*
 * Converts the result's rows into the table's JSON rows, or hands each converted row to the
 * caller's sink when only values are wanted. ConvertRows runs ConvertPass until no database
 * question is left open; the output of earlier passes is dropped, since it may rest on answers not
 * yet known. Each pass builds a RowConverter, which plans the columns once, and lets the page walk
 * choose the rows. A row is then built cell by cell from the column's configuration, the JSON in
 * the cell and the user's rights.
 */
#include "internal/server/doc/v1_rows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <boost/json/monotonic_resource.hpp>

#include "internal/server/common/cell_format.h"
#include "internal/server/common/page_window.h"
#include "internal/server/common/type_codes.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"
#include "pkg/global/json_record.h"

namespace tarvik::doc {
namespace {

namespace json = boost::json;
using common::ConfigParam;

// The argument list written after the name in a cell-menu entry's View. Unlike the row menu's
// check, it passes the id of the current row.
constexpr std::string_view kMenuView =
    "(jsonparamsave_build(idobj=>:idObj::text, idprmt=>:idPrmt::int8, vvl=>null::text, tblprmt=>null::text, "
    "attrprmt=>null::text, iddcttype=>null::int8, idrow=>:idrow::text, idcol=>null::int8, idgrown=>:idGrown::text, "
    "userid=>:userId::text, idprmtserv=>null::int8, rangeid=>null::int8, vvlsave=>null::text, oldvalue=>false, "
    "postdata=>null::jsonb, vvlold=>null::text, dopparam=>:dopparam::jsonb))";

// A member's text: a text as it is, any other non-null value as its JSON.
std::string TextOf(const json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  return global::ToJson(v).value();
}

const json::value* Member(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

const json::value* Text(const json::object& o, std::string_view key) {
  const auto* v = Member(o, key);
  return v && v->is_string() ? v : nullptr;
}

// NULL and kinds not listed here read as 0, so a NULL in a span column counts as "not the first
// row of a span". A real loses its fraction.
int64_t IntOf(const dbpg::Cell& c) {
  if (const auto* i = std::get_if<int64_t>(&c.v)) return *i;
  if (const auto* s = std::get_if<std::string>(&c.v)) return global::ToInt64(*s);
  if (const auto* d = std::get_if<double>(&c.v)) return int64_t(*d);
  return 0;
}

// JSON has no way to write infinity or NaN, so a row is searched through all nested objects and
// arrays.
bool Finite(const json::value& v) {
  if (v.is_double()) return std::isfinite(v.get_double());
  if (v.is_object()) {
    for (const auto& kv : v.get_object())
      if (!Finite(kv.value())) return false;
  } else if (v.is_array()) {
    for (const auto& e : v.get_array())
      if (!Finite(e)) return false;
  }
  return true;
}
bool Finite(const json::object& o) {
  for (const auto& kv : o)
    if (!Finite(kv.value())) return false;
  return true;
}

// Matches "GR1" and "GR1#7", but not "GR10".
bool IsGroupRow(std::string_view id) { return id.starts_with("GR1#") || id == "GR1"; }

// The members of a cell's JSON object that the conversion reads, found in one pass over it.
class Members {
public:
  enum Key { Value, Menu, ValueEdit, Id, ValueId, Background, Color, Class, Found, TextDecoration, IsAccessClass,
             Access, Preview, Type, Readonly, Hidden2, Tooltip, kKeys };

  // The pointers lead into o, so o must outlive this object and must not gain or lose members
  // meanwhile. Names outside the table are ignored, and absent ones stay null.
  explicit Members(json::object& o) {
    static constexpr std::pair<std::string_view, Key> kNames[] = {
        {"value", Value},     {"menu", Menu},         {"valueEdit", ValueEdit}, {"id", Id},
        {"value_id", ValueId}, {"background", Background}, {"color", Color},   {"class", Class},
        {"found", Found},     {"text-decoration", TextDecoration}, {"IsAccessClass", IsAccessClass},
        {"access", Access},   {"preview", Preview},   {"type", Type},           {"readonly", Readonly},
        {"hidden2", Hidden2}, {"tooltip", Tooltip}};
    for (auto& kv : o)
      for (const auto& [name, key] : kNames)
        if (kv.key() == name) {
          m_[key] = &kv.value();
          break;
        }
  }
  // Present, null included.
  json::value* Present(Key k) const { return m_[k]; }
  // Present and not null.
  json::value* Get(Key k) const { return m_[k] && !m_[k]->is_null() ? m_[k] : nullptr; }
  // A flag or a text; a member of another kind counts as absent.
  const json::value* Flag(Key k) const { return Get(k) && m_[k]->is_bool() ? m_[k] : nullptr; }
  const json::value* Text(Key k) const { return Get(k) && m_[k]->is_string() ? m_[k] : nullptr; }

private:
  std::array<json::value*, kKeys> m_{};
};

// The entry goes through its record text, so it has the members that RecordToJson writes. If
// either step fails, the result is an empty object.
json::object MenuEntry(const common::MenuDoc& d, json::storage_ptr sp) {
  json::object o(sp);
  auto text = global::RecordToJson(d);
  if (!text) return o;
  auto v = global::ParseJson(*text, sp);
  if (v && v->is_object()) o = std::move(v->get_object());
  return o;
}

// Converts one row at a time. The plan and the base context hold for the whole pass, while rowId_
// and rowStyle_ belong to the current row, so Convert must set them before any cell is built.
class RowConverter {
public:
  RowConverter(const V1Result& r, const V1Fields& f, const V1Build& b, common::Table& t, V1Lookups& db)
      : r_(r), f_(f), b_(b), t_(t), db_(db), names_(r.Names()) {
    base_.IdObj = b.ids.docId;
    base_.IdPrmt = b.ids.tableId;
    base_.IdGrown = b.ids.obj.id_grown;
    base_.UserId = b.ids.userId;
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == "lev") level_ = i;
    // Fields and result columns are matched by position, so only positions that both have are
    // converted.
    n_ = std::min(f.list.size(), names_.size());
    plan_.resize(n_);
    for (size_t j = 0; j < n_; ++j) {
      auto& p = plan_[j];
      p.skip = names_[j].find("rowspan_") != std::string::npos;
      // The configuration and the id are found by the field's label, the span columns below by the
      // result column's name.
      const std::string label = HeldKey(f.list[j].label);
      p.config = b.q.Config(label);
      if (auto own = b.q.KeyToId().find(label); own != b.q.KeyToId().end()) p.id = own->second;
      auto id = b.q.KeyToId().find(HeldKey(names_[j]));
      if (id == b.q.KeyToId().end()) continue;
      std::string span = id->second;
      // A column without a span of its own uses that of its owner: if sub-column 22 belongs to 15
      // and only 15 has a span column, 22 is merged as 15 is. Without either, spanCol stays empty
      // and the cell is written in each row.
      if (!f.rowSpanIndex.contains(span)) {
        auto owner = b.q.rowSpanOwner.find(span);
        if (owner == b.q.rowSpanOwner.end() || !f.rowSpanIndex.contains(owner->second)) continue;
        span = owner->second;
      }
      p.spanCol = f.rowSpanIndex.at(span);
      if (auto count = f.rowSpanCountIndex.find(span); count != f.rowSpanCountIndex.end()) p.countCol = count->second;
    }
  }

  void SetPredefined(bool may) { predefined_ = may; }
  void SetValuesOut(const ValuesOut* values) { values_ = values; }

  global::Status Convert(size_t row) {
    // All JSON of the row is built in this arena, first on the stack and then on the heap if 16384
    // bytes do not suffice. It is released at once on return, so the row has to be handed over
    // before that.
    unsigned char buffer[16384];
    json::monotonic_resource arena(buffer, sizeof buffer);
    json::storage_ptr sp(&arena);
    // Drops the styles that the previous row's cells had spread. The member keeps its own storage
    // on assignment, so it does not point into the arena afterwards.
    rowStyle_ = json::object(sp);
    json::object out(n_, sp);
    // Column 0 is the row's id. It is read before the cells because Context puts it into each
    // rights question.
    rowId_ = CellText(r_.At(row, 0));
    for (size_t j = 0; j < n_; ++j) {
      const auto& p = plan_[j];
      if (p.skip) continue;
      // The cell's row span (0 without one); a cell that a span above covers is left out.
      int64_t rowspan = 0;
      // With a span column reading 1 and a count of 3, the cell gets rowspan 3. A row where the
      // span column reads anything else has no member for this column at all.
      if (p.spanCol) {
        if (IntOf(r_.At(row, *p.spanCol)) != 1) continue;
        if (p.countCol) rowspan = IntOf(r_.At(row, *p.countCol));
      }
      const dbpg::Cell raw = r_.At(row, j);
      json::object decoded(sp);
      // Text that is not a JSON object leaves decoded empty, and the cell then shows the raw
      // value.
      if (const auto* text = std::get_if<std::string>(&raw.v)) {
        auto v = global::ParseJson(*text, sp);
        if (v && v->is_object()) decoded = std::move(v->get_object());
      }
      const auto& entry = f_.list[j];
      json::object cell = p.config ? Configured(row, j, *p.config, raw, decoded, rowspan, sp)
                                   : Unconfigured(entry.label, raw, decoded, sp);
      out.insert_or_assign(entry.key, std::move(cell));
    }
    if (values_) {
      // As the rows would refuse it.
      if (!Finite(out)) return global::Error("a table row holds a value JSON cannot hold");
      return values_->row(out);
    }
    return t_.Rows.Add(out);
  }

private:
  dbpg::SqlContext Context(int64_t col, int64_t range) const {
    dbpg::SqlContext x = base_;
    x.IdObjRltCnt = rowId_;
    x.IdCol = col;
    x.RangeId = range;
    return x;
  }

  // The cell's read-only and edit flags from the rights: R and E come in as the configuration
  // has them.
  void Rights(const ConfigParam& c, int64_t rightsCol, bool& R, bool& E) {
    // Editing needs both the table-wide right and an editable state in the configuration; lacking
    // either, the cell is read-only without further questions.
    if (Predefined() && E) {
      // In the execution state the answer replaces R, so it can open a column configured as
      // read-only. Outside it such a column keeps R and is not asked about below.
      if (b_.ids.obj.execution && c.ExecutionEdit) {
        const auto x = Context(rightsCol, 0);
        // A column that also has Edit set needs both rights; the second is asked only if the first
        // is given.
        const bool may = c.Edit ? db_.Right(CellRight::ExecutionEdit, x) && db_.Right(CellRight::Edit, x)
                                : db_.Right(CellRight::ExecutionEdit, x);
        R = !may;
        E = may;
      }
      // A yes from the execution branch does not end the matter: the edit right, this time with
      // the range, must be given as well.
      if (!R) {
        const bool may = db_.Right(CellRight::Edit, Context(rightsCol, c.IdPrmtRange));
        R = !may;
        E = may;
      }
    } else {
      R = true;
      E = false;
    }
  }

  // The question names no row or column, so one answer serves the whole table and is remembered.
  // It lives only as long as this converter, so each pass asks again instead of keeping an answer
  // from an earlier one.
  bool Predefined() {
    if (!predefined_) {
      dbpg::SqlContext x;
      x.IdObj = b_.ids.docId;
      x.IdPrmt = b_.ids.tableId;
      x.IdGrown = b_.ids.obj.id_grown;
      x.UserId = b_.ids.userId;
      predefined_ = db_.Right(CellRight::EditPredefined, x);
    }
    return *predefined_;
  }

  // A cell without configuration keeps only its value. The exception is the field labelled "id",
  // whose JSON object is passed on whole.
  json::object Unconfigured(const std::string& label, const dbpg::Cell& raw, json::object& decoded,
                            json::storage_ptr sp) const {
    json::object cell(sp);
    if (decoded.empty()) {
      cell["value"] = CellJson(raw, sp);
    } else if (label == "id") {
      cell = std::move(decoded);
    } else {
      const auto* v = decoded.if_contains("value");
      cell["value"] = v ? *v : json::value(nullptr, sp);
    }
    return cell;
  }

  // Builds one cell in steps whose order matters, because later steps overwrite members set by
  // earlier ones. The value and the rights come first, then menu and appearance, then what the
  // composite and the cell's own JSON say.
  json::object Configured(size_t row, size_t j, const ConfigParam& c, const dbpg::Cell& raw, json::object& decoded,
                          int64_t rowspan, json::storage_ptr sp) {
    const Members m(decoded);
    using K = Members::Key;
    json::object cell(8, sp);
    json::object style(sp);
    bool R = c.Readonly;
    bool E = c.State.Edit;

    // A cell the user may not see leaves as empty read-only text before its content is looked at.
    // It still carries its row span, since the rows below leave out their cells for it.
    if (c.VisibleCell && !db_.Right(CellRight::Visible, Context(c.IdPrmt, c.IdPrmtRange))) {
      cell["type"] = "text";
      cell["value"] = "";
      cell["readonly"] = true;
      if (rowspan != 0) cell["rowspan"] = rowspan;
      return cell;
    }

    // Value by type.
    std::optional<common::Composite> composite;
    const int64_t type = c.Type;
    // List types become an array of id and label pairs. Other members of an entry are dropped, an
    // id or label that is not text becomes empty text, and elements that are not objects are
    // skipped. A value that is not an array is parsed as a multi-link text.
    if (type == common::kTypeObjects || type == common::kTypeTableRows || type == common::kTypeParamList) {
      json::array entries(sp);
      if (const auto* v = m.Get(K::Value)) {
        if (v->is_array()) {
          for (const auto& e : v->get_array()) {
            if (!e.is_object()) continue;
            const auto* id = Text(e.get_object(), "id");
            const auto* label = Text(e.get_object(), "label");
            entries.push_back(json::object({{"id", id ? *id : json::value("")}, {"label", label ? *label : json::value("")}}, sp));
          }
        } else {
          for (auto& e : common::ParseMultiLink(TextOf(*v))) entries.push_back(std::move(e));
        }
      }
      cell["value"] = std::move(entries);
    } else if (type == common::kTypeComposite || type == common::kTypeRange || c.TypeDynamic == "range") {
      // For NULL the composite stays unset, so the composite steps further down are skipped and
      // the rights are asked for the column itself.
      if (raw.IsNull()) {
        cell["value"] = nullptr;
      } else {
        composite = common::DecodeComposite(CellText(raw));
        cell["value"] = composite->Value;
      }
    } else if (!decoded.empty()) {
      const auto* v = m.Present(K::Value);
      // A null value and a missing one both end as null.
      cell["value"] = v ? *v : json::value(nullptr, sp);
    } else {
      cell["value"] = CellJson(raw, sp);
    }
    // A decoded composite is judged by the rights of its range column, any other cell by those of
    // its own.
    const int64_t rightsCol = composite ? c.IdPrmtRange : c.IdPrmt;

    if (values_) {
      // Only the value counts: the rights are asked only where they choose it.
      if (const auto* edit = m.Present(K::ValueEdit)) {
        Rights(c, rightsCol, R, E);
        if (!R) cell["value"] = *edit;
      }
      return cell;
    }
    Rights(c, rightsCol, R, E);

    // Menu.
    if (const auto* menu = m.Get(K::Menu)) {
      // A menu that the cell brings along replaces the configured one, whose View checks are then
      // not asked.
      cell["menu"] = *menu;
    } else if (!c.Menu.empty()) {
      json::array items(sp);
      for (const auto& m : c.Menu) {
        if (!m.View.empty()) {
          const dbpg::ParamMap params{{"idObj", b_.ids.docId},  {"idPrmt", b_.ids.tableId},
                                      {"idGrown", b_.ids.obj.id_grown}, {"userId", b_.ids.userId},
                                      {"idrow", rowId_},         {"dopparam", json::object{{"contextmenu", m.Id}}}};
          if (!db_.Check("select " + m.View + std::string(kMenuView), params)) continue;
        }
        common::MenuDoc d;
        d.Title = m.Title;
        d.Id = m.Id;
        d.Type = m.Type;
        d.ContentType = m.ContentType;
        d.Contentlabel = m.ContentLabel;
        d.Queryselect = m.QuerySelect;
        items.push_back(MenuEntry(d, sp));
      }
      if (!items.empty()) cell["menu"] = std::move(items);
    }

    // The editing form of the value is shown only where R is false. A valueEdit of null counts too
    // and blanks the value.
    if (const auto* edit = m.Present(K::ValueEdit); edit && !R) cell["value"] = *edit;

    // Edit background.
    const auto& bg = c.BackgroundEdit;
    // A configured class wins over the colour and applies to read-only cells as well, while a
    // colour alone applies only where R is false. When the background does not apply, the same
    // member is written as null.
    if (!bg.Proc.empty() && !bg.Color.empty()) {
      const bool on = db_.Right(CellRight::Background, Context(c.IdPrmt, c.IdPrmtRange));
      if (on && (!R || !bg.Class.empty())) {
        if (!bg.Class.empty())
          cell["class"] = bg.Class;
        else
          style["background"] = bg.Color;
      } else if (!bg.Class.empty()) {
        cell["class"] = nullptr;
      } else {
        style["background"] = nullptr;
      }
    }

    // Decorations.
    int64_t range = c.IdPrmtRange;
    // Decorations are tried in order; the first whose condition holds gives its class and ends the
    // search.
    for (const auto& d : c.Decoration) {
      if (d.Condition.empty() || d.Class.empty()) continue;
      json::object post(sp);
      // The condition receives the whole row, keyed by column id. Columns without configuration,
      // id or text are left out, and text that is not a JSON object goes in as an empty object.
      for (size_t k = 0; k < n_; ++k) {
        const std::string key = HeldKey(f_.list[k].label);
        if (!b_.q.Config(key)) continue;
        auto value = r_.At(row, k);
        const auto* text = std::get_if<std::string>(&value.v);
        if (!text) continue;
        auto id = b_.q.KeyToId().find(key);
        if (id == b_.q.KeyToId().end()) continue;
        auto v = global::ParseJson(*text, sp);
        post[id->second] = v && v->is_object() ? std::move(*v) : json::value(json::object(sp));
      }
      // Without a configured range, a column id with exactly one underscore supplies it: 15_22
      // gives 22, while 15 and 15_22_3 leave it at 0.
      if (c.IdPrmtRange == 0) {
        const std::string& id = plan_[j].id;
        const auto under = id.find('_');
        if (under != std::string::npos && id.find('_', under + 1) == std::string::npos)
          range = global::ToInt64(std::string_view(id).substr(under + 1));
      }
      if (db_.Decoration(Context(c.IdPrmt, range), d.Condition, post)) {
        cell["class"] = d.Class;
        break;
      }
      cell["class"] = nullptr;
    }

    if (type == common::kTypeTreeLink)
      if (const auto* id = m.Get(K::Id)) cell["ref"] = *id;
    if ((type == common::kTypeText || type == common::kTypeNumber || type == common::kTypeDate) &&
        !c.QuerySelect.empty())
      cell["fillable"] = true;
    // Without R the cell is still read-only unless E allows editing.
    cell["readonly"] = R ? true : !E;
    if (!c.ConfirmBox.is_null()) cell["confirmable"] = true;
    if (c.NotRemovable) cell["notRemovable"] = true;
    if (c.NotReselectable) cell["notReselectable"] = true;

    // Icon and hidden.
    const json::value* decodedId = m.Get(K::Id);
    // Icons concern only cells whose JSON has no value. An editable one shows the icon unless
    // HiddenIsNull is set and there is no id, or ButtonIsNoDocument is set and there is one. A
    // read-only one that still has something to show gets the icon with an id and is hidden
    // without.
    if (!c.Icon.empty() && !m.Get(K::Value)) {
      const bool editable = !R && E;
      if (editable || !cell["value"].is_null()) {
        if (const auto* text = std::get_if<std::string>(&raw.v); text && *text == "null") cell["icon"] = c.Icon;
        if (!editable) {
          if (decodedId)
            cell["icon"] = c.Icon;
          else
            cell["hidden"] = true;
        } else if ((c.HiddenIsNull && !decodedId) || (c.ButtonIsNoDocument && decodedId)) {
          cell["hidden"] = true;
        } else {
          cell["icon"] = c.Icon;
        }
      }
      // Repeated outside the condition above, so that a read-only cell with a null value is hidden
      // too.
      if (c.HiddenIsNull && !decodedId) cell["hidden"] = true;
    }

    if (composite) {
      cell["type"] = composite->Type;
      if (composite->Type == "link") {
        cell["value_id"] = composite->Value.is_null() ? json::value(nullptr, sp) : json::value(composite->ValueId, sp);
        cell["access"] = false;
      }
      // The composite's flag counts only where the rights left the cell open, so it cannot open a
      // cell they closed.
      if (!R) cell["readonly"] = composite->Readonly;
      if (c.TypeDynamic == "range") cell["readonly"] = true;
      // This also takes back a valueEdit written above when the composite itself turns out to be
      // read-only.
      if (cell["readonly"] == json::value(true) && composite->Value.is_null()) cell["value"] = nullptr;
      if (!composite->Background.empty()) style["background"] = composite->Background;
    }

    // Styles spread by cells already built in this row. They reach only the columns after the one
    // that set them, and the cell's own colours below still replace them.
    for (const auto& kv : rowStyle_) {
      if (kv.key() == "class")
        cell["class"] = kv.value();
      else
        style[kv.key()] = kv.value();
    }
    for (const auto& [prop, key] : {std::pair<std::string_view, K>{"background", K::Background},
                                    std::pair<std::string_view, K>{"color", K::Color},
                                    std::pair<std::string_view, K>{"class", K::Class}}) {
      const auto* v = m.Get(key);
      if (!v) continue;
      const std::string text = TextOf(*v);
      if (prop == "class")
        cell["class"] = text;
      else
        style[prop] = text;
      // The first cell to spread a property keeps it for the row; later cells change only
      // themselves.
      if (c.ApplyStyleToAll && !rowStyle_.contains(prop)) rowStyle_[prop] = text;
    }
    if (const auto* found = m.Flag(K::Found)) cell["found"] = *found;
    if (const auto* deco = m.Get(K::TextDecoration)) style["text-decoration"] = TextOf(*deco);
    // A refused right is what strikes the text through, and this replaces a decoration from the
    // cell's JSON.
    if (c.TextDecorationLineThrough && !db_.Right(CellRight::LineThrough, Context(rightsCol, 0))) {
      style["text-decoration"] = "line-through";
      if (c.ApplyDecorationToAll && !rowStyle_.contains("text-decoration")) rowStyle_["text-decoration"] = "line-through";
    }
    if (const auto* access = m.Flag(K::IsAccessClass)) cell["access"] = *access;
    // Written after IsAccessClass, so access wins when the cell has both.
    if (const auto* access = m.Flag(K::Access)) cell["access"] = *access;
    if (const auto* preview = m.Flag(K::Preview)) cell["preview"] = *preview;
    // An id in the cell serves as value_id until an explicit value_id, read next, replaces it.
    if (decodedId) cell["value_id"] = TextOf(*decodedId);
    if (const auto* id = m.Get(K::ValueId)) cell["value_id"] = TextOf(*id);
    if (c.HideMeter) cell["hideMeter"] = true;
    if (rowspan != 0) cell["rowspan"] = rowspan;
    if (const auto* t = m.Get(K::Type)) cell["type"] = TextOf(*t);
    // The cell's own flag replaces the state worked out so far, except where DistributionByLines
    // is set and R holds.
    if (const auto* ro = m.Flag(K::Readonly); ro && !(!c.DistributionByLines.is_null() && R)) cell["readonly"] = *ro;
    if (c.Rows != 0) cell["rows"] = c.Rows;
    if (c.MaxRows != 0) cell["maxrows"] = c.MaxRows;
    if (!c.Maska.empty()) cell["maska"] = c.Maska;
    if (c.Multiple) cell["multiple"] = true;
    if (const auto* h = m.Flag(K::Hidden2)) cell["hidden2"] = *h;
    if (!style.empty()) cell["style"] = std::move(style);
    if (const auto* tip = m.Text(K::Tooltip)) cell["tooltip"] = *tip;
    // The level's text is the key into StyleLevel, and only levels above 0 are styled. This needs
    // a "lev" column in the result.
    if (!c.StyleLevel.empty() && level_) {
      const std::string level = CellText(r_.At(row, *level_));
      auto it = c.StyleLevel.find(level);
      if (it != c.StyleLevel.end() && global::ToInt64(level) > 0) {
        json::object s2(sp);
        for (const auto& [k, v] : it->second) s2[k] = v;
        cell["style2"] = std::move(s2);
      }
    }
    if (c.ShowCalc) cell["showCalc"] = true;
    // Stands last so that no earlier step, the cell's own flags included, can undo it.
    if (!c.InfoDecoding.empty() && c.InfoDecodingAccessKDO && !c.StateKDO.Edit) {
      cell["access"] = false;
      cell["type"] = "text";
      cell["readonly"] = true;
    }
    return cell;
  }

  const V1Result& r_;
  const V1Fields& f_;
  const V1Build& b_;
  common::Table& t_;
  V1Lookups& db_;
  const std::vector<std::string>& names_;
  dbpg::SqlContext base_;
  std::optional<size_t> level_;
  size_t n_ = 0;
  // Empty until the table-wide right is known: set beforehand for full rows, or asked on first
  // need when only values are wanted.
  std::optional<bool> predefined_;
  const ValuesOut* values_ = nullptr;
  // What every row reads of column j, worked out once.
  struct ColumnPlan {
    bool skip = false;  // a span column
    const ConfigParam* config = nullptr;
    std::string id;  // the key-to-id entry of its label
    std::optional<size_t> spanCol, countCol;
  };
  std::vector<ColumnPlan> plan_;
  std::string rowId_;
  json::object rowStyle_;
};

}  // namespace

namespace {

// One pass over the rows: what ConvertRows does, with the answers db has.
global::Status ConvertPass(const V1Result& result, const V1Fields& fields, const V1Build& b, bool all,
                           common::Table& t, V1Lookups& db, const ValuesOut* values) {
  const size_t count = result.Count();
  // An empty result leaves the table's totals as they were.
  if (count == 0) return {};
  const auto& names = result.Names();

  // The page-edge span column: that of the first field's column, or of its owner.
  std::optional<size_t> edge;
  if (!t.Fields.empty()) {
    const std::string& p0 = t.Fields.front().IdPrmt;
    auto owner = b.q.rowSpanOwner.find(p0);
    if (owner != b.q.rowSpanOwner.end() && fields.rowSpanIndex.contains(owner->second))
      edge = fields.rowSpanIndex.at(owner->second);
    else if (fields.rowSpanIndex.contains(p0))
      edge = fields.rowSpanIndex.at(p0);
  }
  RowConverter convert(result, fields, b, t, db);
  if (values) {
    // Asked when a cell needs it.
    convert.SetValuesOut(values);
  } else {
    dbpg::SqlContext x;
    x.IdObj = b.ids.docId;
    x.IdPrmt = b.ids.tableId;
    x.IdGrown = b.ids.obj.id_grown;
    x.UserId = b.ids.userId;
    convert.SetPredefined(db.Right(CellRight::EditPredefined, x));
  }

  // Group rows of a grouped table.
  std::vector<std::string> ids(count);
  for (size_t i = 0; i < count; ++i) ids[i] = CellText(result.At(i, 0));
  int64_t groups = 0, uncounted = 0;
  std::optional<size_t> spanCount;
  bool chosen = false;
  for (size_t i = 0; i < count; ++i) {
    if (!IsGroupRow(ids[i])) continue;
    ++groups;
    // The first group row decides the span-count column for all of them: the first column after
    // the id whose span cell reads 1 there. If that row yields none, later ones are not searched.
    if (!chosen) {
      chosen = true;
      for (size_t k = 1; k < std::min(fields.list.size(), names.size()); ++k) {
        auto id = b.q.KeyToId().find(HeldKey(names[k]));
        if (id == b.q.KeyToId().end()) continue;
        auto span = fields.rowSpanIndex.find(id->second);
        if (span == fields.rowSpanIndex.end() || IntOf(result.At(i, span->second)) != 1) continue;
        auto c = fields.rowSpanCountIndex.find(id->second);
        if (c != fields.rowSpanCountIndex.end()) spanCount = c->second;
        break;
      }
    }
    // Without a span-count column no group row counts as a table row.
    if (!spanCount || IntOf(result.At(i, *spanCount)) != 1) ++uncounted;
  }
  // Group rows are taken out of the total unless their span count is 1. Of 10 rows with 3 group
  // rows, one of them with count 1, 2 are uncounted and TotalRows is 8.
  if (groups > 0) {
    t.TotalGroups = groups;
    t.TotalRows = int64_t(count) - uncounted;
  }

  // The page window.
  common::PageWalk walk(t, all, edge.has_value());
  // With SkipRowSpanOne, a row whose span counts are all 1 is passed over before the page walk is
  // asked about it.
  const bool skipSingles = b.tableConfig.SkipRowSpanOne && !fields.rowSpanCountIndex.empty();
  bool added = false;
  for (size_t row = 0; row < count; ++row) {
    const int64_t v = edge ? IntOf(result.At(row, *edge)) : 0;
    if (skipSingles) {
      bool allOne = true;
      for (const auto& [id, col] : fields.rowSpanCountIndex)
        if (IntOf(result.At(row, col)) != 1) allOne = false;
      if (allOne) continue;
    }
    const auto step = walk.Next(int64_t(row), v);
    if (step == common::PageWalk::Step::Stop) break;
    if (step == common::PageWalk::Step::Pass) continue;
    if (auto st = convert.Convert(row); !st) return st;
    // Done once, after the first converted row. A page size of 500 with 120 rows reserves for 120,
    // and a negative one for 0.
    if (!added) t.Rows.ReserveLike(all ? count - row - 1 : size_t(std::clamp<int64_t>(t.PerPage, 0, int64_t(count))));
    added = true;
  }
  return {};
}

}  // namespace

// The rows' questions go to the database together rather than one by one (V1Lookups::Collect):
// passes over the page note what they cannot answer yet and each round asks that in one round
// trip; the pass that notes nothing is the answer. A question's answer can decide which
// questions follow (a hidden cell asks no more, a decoration that applies ends the search), so a
// page takes as many rounds as its longest such chain, a few, whatever its size. Past kRounds
// what is left is asked one by one, as ever.
global::Status ConvertRows(const V1Result& result, const V1Fields& fields, const V1Build& b, bool all,
                           common::Table& t, V1Lookups& db, const ValuesOut* values) {
  constexpr int kRounds = 8;
  db.Collect(true);
  for (int round = 0;; ++round) {
    // The ninth pass gets its answers directly, so it is final and the loop always ends.
    if (round == kRounds) db.Collect(false);
    // Tells the sink to start over, since each pass delivers the rows from the first again.
    if (values && values->restart) values->restart();
    // Each pass fills a fresh copy of t; otherwise the rows of every round would pile up in it. If
    // a pass fails, t stays as it was. With a sink the rows go elsewhere, so no copy is made and
    // the pass works on t itself.
    common::Table pass = values ? common::Table{} : t;
    if (auto st = ConvertPass(result, fields, b, all, values ? t : pass, db, values); !st) {
      // Collecting is switched off on each way out, so that db does not go on noting questions for
      // its next user.
      db.Collect(false);
      return st;
    }
    if (round == kRounds || !db.AskNoted()) {
      db.Collect(false);
      if (!values) {
        t = std::move(pass);
        return {};
      }
      // The sink is told that its rows are final only after the last pass, and its status becomes
      // the result.
      return values->settled ? values->settled() : global::Status{};
    }
  }
}

}  // namespace tarvik::doc
