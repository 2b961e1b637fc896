/*
 * Turns the raw result of a registry statement into the fields and cells of a table answer.
 * LayoutOf sorts the result columns by name into row id, link ids and visible columns, and the
 * other functions read rows through the positions it noted, so a layout fits only rows of the same
 * result. A cell holds either a JSON object, whose members are picked out, or a bare value that is
 * passed on. Bare file ids have to be gathered with CollectFileIds and named before ConvertRow can
 * show the names.
 */
#include "internal/server/doc/registry_rows.h"

#include "internal/server/common/cell_format.h"
#include "internal/server/common/type_codes.h"
#include "internal/server/doc/v1_result.h"
#include "pkg/global/json.h"
#include "pkg/global/text.h"
#include "pkg/global/utf8.h"

namespace tarvik::doc {
namespace {

bool IsDateType(std::string_view t) { return t == "date" || t == "datetime" || t == "time" || t == "month"; }

// A cell's text decoded as a JSON object; empty for no text, no object, or an empty one.
boost::json::object Decoded(const dbpg::Cell& v) {
  const auto* text = std::get_if<std::string>(&v.v);
  // Only text whose very first character is a brace is parsed, so plain values such as "15" skip
  // the parser and count as bare.
  if (!text || text->empty() || (*text)[0] != '{') return {};
  auto parsed = global::ParseJson(*text);
  if (!parsed || !parsed->is_object()) return {};
  return std::move(parsed->get_object());
}

boost::json::value Member(const boost::json::object& o, std::string_view key) {
  // A missing key becomes JSON null, so the cell built from it still has its member.
  const auto* v = o.if_contains(key);
  return v ? *v : boost::json::value();
}

// The sum a cell of row 1 carries ("sumcolumn" of its object), as text; empty for none.
std::string Sum(const dbpg::Cell& v) {
  const auto d = Decoded(v);
  const auto* sum = d.if_contains("sumcolumn");
  if (!sum || sum->is_null()) return {};
  // A string is taken without its quotes: "12.50" gives 12.50, while any other value is written as
  // JSON, so the number 7 gives 7.
  if (sum->is_string()) return std::string(sum->get_string());
  return global::ToJson(*sum).value();
}

const dbpg::Cell& At(const RegistryRawRow& row, int i) {
  // Static, because a reference to it is returned; it also serves position -1 of a layout that
  // found no "id" column.
  static const dbpg::Cell kNull;
  return i >= 0 && size_t(i) < row.size() ? row[size_t(i)] : kNull;
}

}  // namespace

RegistryLayout LayoutOf(const std::vector<dbpg::Column>& columns, const RegistryQuery& q) {
  RegistryLayout l;
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string& name = columns[i].name;
    if (name == "id") {
      l.idColumn = int(i);
    } else if (name.size() > 2 && name.starts_with("id_")) {
      // "id_Client" at position 4 is noted as idColumns["Client"] = 4 and gets no field of its
      // own.
      l.idColumns[name.substr(3)] = int(i);
    } else {
      RegistryLayout::Visible v;
      v.position = int(i);
      v.name = name;
      // The key counts result positions, not visible columns: id, A, id_A, B would give c1 and c3.
      v.key = "c" + std::to_string(i);
      if (auto c = q.configs.find(name); c != q.configs.end()) v.config = c->second;
      l.visible.push_back(std::move(v));
    }
  }
  return l;
}

std::vector<common::TableField> FieldsOf(const RegistryLayout& layout, const RegistryQuery& q,
                                         const RegistryRawRow* first) {
  std::vector<common::TableField> fields;
  fields.reserve(layout.visible.size());
  for (const auto& v : layout.visible) {
    common::TableField f;
    f.Key = v.key;
    f.Caption = v.name;
    // Sums travel in the cells of row 1 only, so without a row the label is the plain name.
    const std::string sum = first ? Sum(At(*first, v.position)) : std::string();
    f.Label = sum.empty() ? v.name : common::SumLabel(v.name, sum);
    f.IdPrmt = std::to_string(v.config.IdPrmt);
    f.Sortable = true;
    f.Type = q.TypeOf(v.name);
    f.Style = v.config.Style;
    f.Format = IsDateType(f.Type) ? global::DateFormatPgToJs(v.config.Format) : v.config.Format;
    f.Visible = true;
    fields.push_back(std::move(f));
  }
  return fields;
}

void CollectFileIds(const RegistryLayout& layout, const RegistryRawRow& row, std::set<std::string>& ids) {
  for (const auto& v : layout.visible) {
    if (v.config.Type != common::kTypeFile) continue;
    const auto& cell = At(row, v.position);
    const auto* text = std::get_if<std::string>(&cell.v);
    // An object brings its own file name and needs no lookup; the set merges ids that several
    // cells share.
    if (text && !text->empty() && Decoded(cell).empty()) ids.insert(*text);
  }
}

common::TableRow ConvertRow(const RegistryLayout& layout, const RegistryRawRow& row,
                            const std::map<std::string, std::string>& fileNames) {
  common::TableRow out;
  const auto& id = At(row, layout.idColumn);
  {
    const auto d = Decoded(id);
    boost::json::object cell;
    cell["value"] = d.empty() ? CellJson(id) : Member(d, "value");
    out["id"] = std::move(cell);
  }
  for (const auto& v : layout.visible) {
    const auto& raw = At(row, v.position);
    const auto d = Decoded(raw);
    const int64_t t = v.config.Type;
    boost::json::object cell;
    if (d.empty()) {
      if (t == common::kTypeFile) {
        cell["value_id"] = CellJson(raw);
        const auto* text = std::get_if<std::string>(&raw.v);
        auto name = text ? fileNames.find(*text) : fileNames.end();
        cell["value"] = name == fileNames.end() ? "" : name->second;
      } else if (t == common::kTypePhoto) {
        cell["value_id"] = CellJson(raw);
      } else {
        cell["value"] = CellJson(raw);
      }
    } else if (t == common::kTypeFile) {
      cell["value_id"] = Member(d, "value_id");
      cell["value"] = Member(d, "value");
    } else if (t == common::kTypePhoto) {
      // For a photo the object's "value" is the id, so it moves to "value_id" and the cell has no
      // "value".
      cell["value_id"] = Member(d, "value");
    } else {
      cell["value"] = Member(d, "value");
    }
    // Runs after the type branches because it replaces a "value_id" they may have set. The target
    // is the column's own "id_<name>" cell, or the row's id cell when there is none; a null target
    // leaves the cell as it was.
    if (v.config.Ref) {
      auto link = layout.idColumns.find(v.name);
      const auto& target = At(row, link != layout.idColumns.end() ? link->second : layout.idColumn);
      if (!target.IsNull()) cell["value_id"] = CellJson(target);
    }
    if (!v.config.Style.empty()) {
      boost::json::object style;
      for (const auto& [k, s] : v.config.Style) style[k] = s;
      cell["style"] = std::move(style);
    }
    out[v.key] = std::move(cell);
  }
  return out;
}

}  // namespace tarvik::doc
