#include "internal/server/models/sql_editor.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "internal/server/models/json_read.h"

namespace tarvik::models {
namespace {

void PutText(boost::json::object& o, std::string_view key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

}  // namespace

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
  auto obj = BodyObject(body, kType);
  if (!obj) return obj.error();
  MemberReader read(*obj, kType);
  SQL s;
  for (auto st : {read.Text("id", s.Id), read.Text("name", s.Name), read.Text("body", s.Body),
                  read.Text("idcls", s.IdCls), read.Text("direction", s.Direction), read.Text("table", s.Table),
                  read.Bool("isNew", s.IsNew), read.Text("modified", s.Modified),
                  read.Text("lockinfo", s.BlockStatus)}) {
    if (!st) return st.error();
  }
  return s;
}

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
