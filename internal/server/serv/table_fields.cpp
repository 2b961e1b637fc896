// The fields of a service table's answer from the result's column names and first row: one per
// column the column step configured, numbered after the id column and the "id_" columns; the
// columns that start hidden, the column menus their checks keep, the request's column filters
// under the captions, and the multi-level header followed by the row of every field.

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "internal/server/common/cell_format.h"
#include "internal/server/serv/request_text.h"
#include "internal/server/serv/table_answer.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"

namespace tarvik::serv {
namespace {

namespace json = boost::json;

// The first row's cell object of a column; empty without rows or for a text that is no object.
json::object FirstRowObject(const doc::V1Result& r, size_t col) {
  if (r.Count() == 0 || col >= r.Names().size()) return {};
  const auto cell = r.At(0, col);
  const auto* text = std::get_if<std::string>(&cell.v);
  if (!text) return {};
  auto v = global::ParseJson(*text);
  if (!v || !v->is_object()) return {};
  return std::move(v->get_object());
}

std::vector<common::MenuDoc> ColumnMenu(const common::ConfigParam& c, AnswerLookups& db) {
  std::vector<common::MenuDoc> out;
  for (const auto& item : c.ColMenu) {
    if (!item.Check.empty() && !db.MenuCheck(item.Check, c.IdPrmt)) continue;
    common::MenuDoc d;
    d.Title = item.Title;
    d.Id = item.Id;
    d.Type = item.Type;
    d.ContentType = item.ContentType;
    d.Contentlabel = item.ContentLabel;
    out.push_back(std::move(d));
  }
  return out;
}

common::TableField Field(const common::ConfigParam& c, const std::string& caption, const std::string& sum,
                         const std::string& key, size_t n) {
  common::TableField f;
  f.Key = "c" + std::to_string(n);
  f.Caption = replaceBBCode(caption);
  f.Label = sum.empty() ? caption : common::SumLabel(caption, sum);
  f.IdPrmt = key;
  f.Collapsable = !c.NonCollapsable;
  f.Sortable = c.Sortable;
  f.MassChange = c.MassChange;
  f.Min = c.Min;
  f.Max = c.Max;
  f.Format = c.Format;
  f.Tooltip = c.Tooltip;
  f.Style = c.Style;
  f.Class = c.Class;
  f.Elems = c.Elems;
  f.Sticky = c.Sticky;
  f.NotReselectable = c.NotReselectable;
  f.NotRemovable = c.NotRemovable;
  f.ShowCalc = c.ShowCalc;
  f.Vertical = c.VerticalCaption;
  f.ExpandDepth = global::ToInt64(c.ExpandDepth);
  f.Type = c.GetType();
  if (!c.QueryInfodeCoding.empty() && !c.InfoDecoding.empty() && (c.StateKDO.Edit || !c.InfoDecodingAccessKDO))
    f.InfoDecoding = c.InfoDecoding;
  return f;
}

// "composition": the header rows the database gives (a text that is no list of lists gives
// none), then the row of every field.
global::Status Composition(const std::string& header, common::Table& t) {
  if (auto v = global::ParseJson(header); v && v->is_array()) {
    std::vector<json::array> rows;
    bool lists = true;
    for (auto& e : v->get_array()) {
      if (!e.is_array()) {
        lists = false;
        break;
      }
      rows.push_back(std::move(e.get_array()));
    }
    if (lists) t.Composition.rows = std::move(rows);
  }
  t.Composition.StartFields();
  for (const auto& f : t.Fields)
    if (auto st = t.Composition.AddField(f); !st) return st;
  return {};
}

}  // namespace

const common::ConfigParam* ColumnConfig(const ServQuery& q, const std::string& name) {
  if (auto it = q.captions.find(name); it != q.captions.end()) return it->second.get();
  if (auto it = q.byKey.find(name); it != q.byKey.end()) return it->second.get();
  return nullptr;
}

std::string ColumnKey(const ServQuery& q, const std::string& name, const common::ConfigParam& c) {
  if (auto it = q.captionKey.find(name); it != q.captionKey.end()) return it->second;
  if (q.byKey.contains(name)) return name;
  return std::to_string(c.IdPrmt);
}

global::Expected<std::vector<AnswerColumn>> FillFields(const AnswerInput& in, common::Table& t, AnswerLookups& db) {
  std::vector<AnswerColumn> local;
  std::vector<std::string> hidden;
  json::array keys;
  common::TextMap captionFilter;
  const auto& names = in.result.Names();
  size_t n = 0;
  for (const auto& name : names) {
    if (name == "id") {
      local.push_back({"id", "id"});
      ++n;
      continue;
    }
    if (name.starts_with("id_")) {
      ++n;
      continue;
    }
    const auto* c = ColumnConfig(in.q, name);
    if (!c || c->IdPrmt == 0) continue;
    const std::string key = ColumnKey(in.q, name, *c);

    std::string sum;
    bool visible = true;
    const json::object first = FirstRowObject(in.result, n);
    if (const auto* s = first.if_contains("sumcolumn"); s && !s->is_null()) sum = global::JsonToString(*s);
    if (const auto* v = first.if_contains("visible"); v && v->is_bool() && !v->get_bool()) visible = false;
    if (c->NonVisibleByDefault) visible = false;

    common::TableField f = Field(*c, name, sum, key, n);
    f.Visible = visible;
    if (!visible) hidden.push_back(key);
    f.ColMenu = ColumnMenu(*c, db);
    if (t.CustomFilter)
      if (auto it = t.CustomFilter->find(key); it != t.CustomFilter->end()) captionFilter[name] = it->second;

    keys.emplace_back(key);
    local.push_back({f.Key, name});
    t.Fields.push_back(std::move(f));
    ++n;
  }

  if ((!t.HiddenFields || t.HiddenFields->empty()) && !hidden.empty()) t.HiddenFields = std::move(hidden);
  auto header = db.Header(json::serialize(keys));
  if (!header) return header.error();
  if (auto st = Composition(*header, t); !st) return st.error();
  if (!captionFilter.empty()) t.CustomFilter = std::move(captionFilter);
  return local;
}

}  // namespace tarvik::serv
