// Selection lists generated from the root classes of a parameter: the face select, and the class
// union, whose parts all list the attribute groups in one order (a union pairs columns by
// position), a class lacking an attribute selecting null under its name.

#include <algorithm>

#include "internal/server/common/type_codes.h"
#include "internal/server/dbpg/render.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/selection_sources.h"
#include "internal/server/doc/table_changes_common.h"
#include "pkg/global/json_record.h"

namespace tarvik::doc {
namespace {

// The document's organisation, bound where a part keeps to it.
constexpr std::string_view kGrownParam = "__slgrown";

// The attributes of the root classes' own parameters stored in object (no owner, not a class
// link), one row per lower-cased storage table and attribute, joined to the parameter of the
// class :id_cls that stores it (none: id_prmt is NULL); in that parameter's order, the groups
// the class lacks last by attribute.
constexpr std::string_view kAttributes = R"(with s as (
  select string_agg(d.id_prmt::text, ',') id_prmt, (array_agg(d.name order by d.id_prmt))[1] as name, d.tbl_prmt,
         d.attr_prmt
    from (select p.id_prmt, p.name, lower(p.tbl_prmt) tbl_prmt, lower(p.attr_prmt) attr_prmt
            from parameter p
           where p.id_cls in (:idClsOwn) and p.id_prmt_own is null and lower(p.tbl_prmt) = 'object'
             and p.id_dct_type != 14962) d
   group by d.tbl_prmt, d.attr_prmt)
select p.id_prmt, s.name, s.tbl_prmt, s.attr_prmt, p.id_dct_type, p.config::text as opt
  from s left join parameter p on (p.id_prmt = any (string_to_array(s.id_prmt, ',')::bigint[]) and p.id_cls = :id_cls
                                   and lower(p.attr_prmt) = s.attr_prmt and lower(p.tbl_prmt) = s.tbl_prmt)
 order by p.ord, s.attr_prmt)";

std::string Quoted(std::string_view name) {
  std::string out;
  if (!dbpg::AppendIdentifier(out, name)) return "\"\"";
  return out;
}

void AddSearchColumn(std::string& list, std::string_view name) {
  if (!list.empty()) list += ", ";
  list += Quoted(name) + "::text";
}

global::Status FaceSelect(SourceCall& call, ChosenSource& out) {
  std::string columns;
  for (const auto& face : call.config.Face) {
    const std::string& alias = face.Caption.empty() ? call.config.NamePrmt : face.Caption;
    if (!columns.empty()) columns += ",";
    columns += face.Value + " as " + Quoted(alias);
    AddSearchColumn(out.searchColumns, alias);
  }
  call.conn.Add("select o.id_obj id, " + columns +
                " from object o where id_cls in (:id_cls_root) and case when pkls.get_system_wide(id_cls) then "
                "o.id_grown else (:" + std::string(kGrownParam) +
                ")::uuid end = o.id_grown and act = 1 order by sort, 2");
  call.conn.SetParam("id_cls_root", dbpg::IntList(call.config.IdClsRoot));
  call.conn.SetParam(std::string(kGrownParam), call.doc.id_grown);
  return {};
}

// One attribute of a class, as the attribute query answers it.
struct ClassAttribute {
  bool has = false;  // the class stores it
  std::string name, attr;
  int64_t type = 0;
  std::optional<common::ConfigParam> config;
};

struct RootClass {
  int64_t id = 0;
  bool systemWide = false;
  std::map<std::string, ClassAttribute> byAttr;
};

global::Status ReadClass(SourceCall& call, int64_t cls, RootClass& out, std::vector<std::string>& order) {
  out.id = cls;
  out.systemWide = GetParamCLS(cls, common::ConnSource(call.aux)).value.systemWide;
  call.aux.Add(kAttributes);
  call.aux.SetParam("idClsOwn", dbpg::IntList(call.config.IdClsRoot));
  call.aux.SetParam("id_cls", cls);
  if (auto st = call.aux.Exec(dbpg::QueryType::Select); !st) return st;
  const bool first = order.empty();
  std::vector<std::string> lacking;
  for (int r = 1; r <= call.aux.Count; ++r) {
    ClassAttribute a;
    a.has = !call.aux.Vl(r, "id_prmt")->IsNull();
    a.name = call.aux.Vls(r, "name");
    a.attr = call.aux.Vls(r, "attr_prmt");
    a.type = call.aux.Vli64(r, "id_dct_type");
    const std::string opt = call.aux.Vls(r, "opt");
    if (a.has && !opt.empty()) {
      auto decoded = global::DecodeRecordStrict<common::ConfigParam>(opt);
      if (!decoded) return decoded.error();
      a.config = std::move(*decoded);
    }
    if (first) (a.has ? order : lacking).push_back(a.attr);
    out.byAttr.emplace(a.attr, std::move(a));
  }
  if (first) {
    std::sort(lacking.begin(), lacking.end());
    order.insert(order.end(), lacking.begin(), lacking.end());
  }
  return {};
}

std::string ColumnText(const ClassAttribute& a) {
  const std::string name = Quoted(a.name);
  const auto attr = ConfigIdentifier(a.attr);
  if (!a.has || !attr) return " null as " + name;
  if (a.type == common::kTypeDate) {
    std::string format;
    const std::string layout = a.config && !a.config->Format.empty() ? a.config->Format : "dd.mm.yyyy";
    if (!dbpg::AppendQuoted(format, layout)) format = "'dd.mm.yyyy'";
    return " to_char(o." + *attr + "," + format + ") as " + name;
  }
  return " o." + *attr + " as " + name;
}

global::Status ClassUnion(SourceCall& call, ChosenSource& out) {
  std::vector<RootClass> classes;
  std::vector<std::string> order;
  for (int64_t cls : call.config.IdClsRoot) {
    RootClass c;
    if (auto st = ReadClass(call, cls, c, order); !st) return st;
    classes.push_back(std::move(c));
  }
  // Groups that a later class has and the first does not know (none when the query answers
  // every group for every class) go last, by attribute.
  for (const auto& c : classes)
    for (const auto& [attr, a] : c.byAttr)
      if (std::find(order.begin(), order.end(), attr) == order.end()) order.push_back(attr);

  // Names, search columns, column configurations and which groups carry a hidden "id_".
  std::map<std::string, std::string> names;
  std::map<std::string, bool> refs;
  for (const auto& attr : order) {
    for (const auto& c : classes) {
      const auto it = c.byAttr.find(attr);
      if (it == c.byAttr.end()) continue;
      const auto& a = it->second;
      names.emplace(attr, a.name);
      if (!a.has) continue;
      if (a.config) out.generated.configs.emplace(a.name, *a.config);
      if (a.config && a.config->Ref) refs[attr] = true;
    }
    if (std::any_of(classes.begin(), classes.end(), [&](const RootClass& c) {
          const auto it = c.byAttr.find(attr);
          return it != c.byAttr.end() && it->second.has;
        }))
      AddSearchColumn(out.searchColumns, names[attr]);
  }

  std::string source;
  for (const auto& c : classes) {
    std::string columns, hidden;
    for (const auto& attr : order) {
      const auto it = c.byAttr.find(attr);
      ClassAttribute a = it != c.byAttr.end() ? it->second : ClassAttribute{false, names[attr], attr, 0, {}};
      if (!columns.empty()) columns += "\n,";
      columns += ColumnText(a);
      if (refs[attr]) {
        const bool ref = a.has && a.config && a.config->Ref && ConfigIdentifier(a.attr);
        hidden += std::string(ref ? ",o.id_obj" : ",null") + " as " + Quoted("id_" + a.name);
      }
    }
    if (!source.empty()) source += " union all ";
    source += " select o.id_obj id," + columns + hidden + "\n" + " from (select * from object o where id_cls = " +
              std::to_string(c.id);
    if (!c.systemWide) source += " and id_grown = (:" + std::string(kGrownParam) + ")::uuid";
    source += " and act = 1 order by sort) o";
  }
  call.conn.Add(source);
  call.conn.SetParam(std::string(kGrownParam), call.doc.id_grown);
  return {};
}

}  // namespace

global::Status GeneratedSource(SourceCall& call, ChosenSource& out) {
  return call.config.Face.empty() ? ClassUnion(call, out) : FaceSelect(call, out);
}

}  // namespace tarvik::doc
