/*
 * Turns the result columns of the row statement into table fields and the index maps for the rows.
 * BuildFields first collects the span columns, then walks the names again, counting data positions
 * and looking up each remaining name's configuration in V1Build, so the column configurations must
 * be stored before it runs. For a configured column it reads the total from the first row, cleans
 * the caption and filters the menu through V1Lookups.
 */
#include "internal/server/doc/v1_fields.h"

#include "internal/server/common/cell_format.h"
#include "internal/server/dbpg/render.h"
#include "pkg/global/json.h"
#include "pkg/global/text.h"

namespace tarvik::doc {
namespace {

// Appended straight after the check name of a menu entry, so the two form one call. The
// placeholders must keep the names that ColumnMenu binds.
constexpr std::string_view kColMenuCheck =
    "(jsonparamsave_build(idobj=>:idObj::text, idprmt=>:idPrmt::int8, vvl=>null::text, tblprmt=>null::text, "
    "attrprmt=>null::text, iddcttype=>null::int8, idrow=>null::text, idcol=>:idcol::int8, idgrown=>:idGrown::text, "
    "userid=>:userId::text, idprmtserv=>null::int8, rangeid=>null::int8, vvlsave=>null::text, oldvalue=>false, "
    "postdata=>null::jsonb, vvlold=>null::text, dopparam=>null::jsonb)\t)";

bool IsDateType(std::string_view t) { return t == "date" || t == "datetime" || t == "time" || t == "month"; }

// Only the letters of s are lowered, so word must be given in lower case. The position at must not
// pass the end of s, or the unsigned subtraction wraps.
bool StartsWithIgnoringCase(std::string_view s, size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != word[i]) return false;
  return true;
}

// The total in the column's cell of the first row ("sumcolumn" of its JSON object), or empty.
std::string Total(const V1Result& result, size_t col) {
  if (result.Count() == 0) return {};
  auto cell = result.At(0, col);
  const auto* text = std::get_if<std::string>(&cell.v);
  if (!text) return {};
  auto v = global::ParseJson(*text);
  if (!v || !v->is_object()) return {};
  const auto* sum = v->get_object().if_contains("sumcolumn");
  if (!sum || sum->is_null()) return {};
  // A string comes back without its JSON quotes; other values keep their JSON text, so the number
  // 15 gives 15.
  if (sum->is_string()) return std::string(sum->get_string());
  return global::ToJson(*sum).value();
}

std::vector<common::MenuDoc> ColumnMenu(const common::ConfigParam& c, const V1Build& b, V1Lookups& db) {
  std::vector<common::MenuDoc> out;
  for (const auto& m : c.ColMenu) {
    if (!m.Check.empty()) {
      const dbpg::ParamMap params{{"idObj", b.ids.docId},
                                  {"idPrmt", b.ids.tableId},
                                  {"idGrown", b.ids.obj.id_grown},
                                  {"userId", b.ids.userId},
                                  {"idcol", c.IdPrmt}};
      // An entry is dropped when its check fails or answers no; one without a check is kept
      // unasked.
      if (!db.Check("select " + m.Check + std::string(kColMenuCheck), params)) continue;
    }
    common::MenuDoc d;
    d.Title = m.Title;
    d.Id = m.Id;
    d.Type = m.Type;
    d.DontCheckReadOnly = m.DontCheckReadOnly;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

std::string FieldCaption(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    if (StartsWithIgnoringCase(name, i, "[br]") || StartsWithIgnoringCase(name, i, "[bs]")) {
      i += 4;
      continue;
    }
    out.push_back(name[i++]);
  }
  // Must follow the removal of the marks, which can bring blanks together: "Plan [br] total" first
  // leaves two blanks and ends as "Plan total".
  return global::ReplaceAll(out, "  ", " ");
}

V1Fields BuildFields(const V1Result& result, const V1Build& b, common::Table& t, V1Lookups& db) {
  V1Fields f;
  t.Fields.clear();
  const auto& names = result.Names();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    // Both span maps hold the result index i, not the data position. "rowspan_count_12" matches
    // here too and is filed under "count_12"; the next test files it under "12".
    if (auto p = n.find("rowspan_"); p != std::string::npos)
      f.rowSpanIndex.insert_or_assign(n.substr(0, p) + n.substr(p + 8), i);
    if (auto p = n.find("rowspan_count_"); p != std::string::npos)
      f.rowSpanCountIndex.insert_or_assign(n.substr(0, p) + n.substr(p + 14), i);
  }
  std::vector<std::string> hidden;
  // Skipped columns do not advance this. For id, Name, an unconfigured rowspan_7, id_x and Sum,
  // the kept ones get 0, 1, 2 and 3, so the fields are keyed c1 and c3.
  size_t position = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& c = names[i];
    if (c == "id") {
      f.list.push_back({"id", "id"});
      ++position;
      continue;
    }
    if (c.size() >= 3 && c.starts_with("id_")) {
      f.idColumnIndex.insert_or_assign(c, position);
      ++position;
      continue;
    }
    const std::string held = HeldKey(c);
    const common::ConfigParam* config = b.q.Config(held);
    if (!config || config->IdPrmt == 0) continue;
    const common::ConfigParam& C = *config;
    const std::string total = Total(result, i);
    const std::string type = C.GetType();
    common::TableField field;
    field.Key = "c" + std::to_string(position);
    field.Caption = FieldCaption(c);
    field.Label = total.empty() ? c : common::SumLabel(c, total);
    if (auto it = b.q.KeyToId().find(held); it != b.q.KeyToId().end()) field.IdPrmt = it->second;
    // Pushed even when no id was found, so headerIds stays parallel to Fields.
    f.headerIds.push_back(field.IdPrmt);
    if (C.NonVisibleByDefault) hidden.push_back(field.IdPrmt);
    field.Type = type;
    field.Collapsable = !C.NonCollapsable;
    field.Sortable = !C.BlockSort;
    field.Visible = !C.NonVisibleByDefault;
    field.Vertical = C.VerticalCaption;
    field.Style = C.Style;
    field.Class = C.Class;
    field.MassChange = C.MassChange;
    field.Min = C.Min;
    field.Max = C.Max;
    field.Tooltip = C.Tooltip;
    field.Sticky = C.Sticky;
    field.Elems = C.Elems;
    field.NotReselectable = C.NotReselectable;
    field.NotRemovable = C.NotRemovable;
    field.ShowCalc = C.ShowCalc;
    field.UserActionText = C.UserActionText;
    field.Format = !C.Format.empty() && IsDateType(type) ? global::DateFormatPgToJs(C.Format) : C.Format;
    // Needs both the coding query and the decoding text; when InfoDecodingAccessKDO is set, the
    // user must also have the edit right on the column.
    if (!C.QueryInfodeCoding.empty() && !C.InfoDecoding.empty() && (C.StateKDO.Edit || !C.InfoDecodingAccessKDO))
      field.InfoDecoding = C.InfoDecoding;
    field.ColMenu = ColumnMenu(C, b, db);
    f.list.push_back({field.Key, c});
    t.Fields.push_back(std::move(field));
    ++position;
  }
  // A list the table already has wins over the columns' defaults, even if it is empty.
  if (!t.HiddenFields && !hidden.empty()) t.HiddenFields = std::move(hidden);
  return f;
}

}  // namespace tarvik::doc
