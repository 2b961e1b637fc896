/*
 * Converts the query editor's records to JSON and reads a saved SQL text back. Both directions of
 * SQL use the same keys, so a key changed in one must change in the other. Empty texts are left
 * out when writing, and a missing member leaves the empty default when reading, so nothing is lost
 * on the way.
 */
#include "internal/server/models/sql_editor.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "internal/server/models/json_decode.h"

namespace tarvik::models {
namespace {

void PutText(boost::json::object& o, std::string_view key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

}  // namespace

// An SQL with only Id "7" and IsNew set gives {"id":"7","isNew":true}.
boost::json::value ToJsonValue(const SQL& s) {
  boost::json::object o;
  o["id"] = s.Id;
  PutText(o, "name", s.Name);
  PutText(o, "body", s.Body);
  PutText(o, "idcls", s.IdCls);
  PutText(o, "direction", s.Direction);
  PutText(o, "table", s.Table);
  if (s.IsNew) o["isNew"] = true;
  PutText(o, "modified", s.Modified);
  PutText(o, "lockinfo", s.BlockStatus);
  return o;
}

global::Expected<SQL> DecodeSQL(std::string_view body) {
  constexpr std::string_view kType = "SQL";
  auto o = ParseObject(body, kType);
  if (!o) return o.error();
  SQL s;
  if (auto st = ReadTexts(*o, kType, {{"id", &s.Id}, {"name", &s.Name}, {"body", &s.Body}, {"idcls", &s.IdCls},
                                       {"direction", &s.Direction}, {"table", &s.Table}, {"modified", &s.Modified},
                                       {"lockinfo", &s.BlockStatus}});
      !st)
    return st.error();
  // Read after the texts, so a wrong text is reported before a wrong isNew.
  if (auto st = ReadBool(*o, kType, "isNew", s.IsNew); !st) return st.error();
  return s;
}

// A default UITable gives {"items":[],"totalRows":0}: items stays an array even when empty, and a
// page number or size of 0 counts as not set.
boost::json::value ToJsonValue(const UITable& t) {
  boost::json::object o;
  if (!t.Fields.empty()) {
    boost::json::array fields;
    for (const auto& f : t.Fields) fields.push_back(boost::json::object{{"key", f.Key}, {"label", f.Label}});
    o["fields"] = std::move(fields);
  }
  boost::json::array items;
  items.reserve(t.Items.size());
  for (const auto& i : t.Items) {
    boost::json::object item{{"id", i.Id}};
    PutText(item, "name", i.Name);
    items.push_back(std::move(item));
  }
  o["items"] = std::move(items);
  o["totalRows"] = t.TotalRows;
  if (t.CurrentPage != 0) o["currentPage"] = t.CurrentPage;
  if (t.PerPage != 0) o["perPage"] = t.PerPage;
  PutText(o, "sortBy", t.SortBy);
  if (t.SortDesc) o["sortDesc"] = true;
  PutText(o, "filter", t.Filter);
  return o;
}

}  // namespace tarvik::models
