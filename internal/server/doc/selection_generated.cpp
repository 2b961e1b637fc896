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

global::Status FaceSelect(const GeneratedQuery& q, const common::ConfigParam& config, dbpg::Conn& conn,
                          ChosenSource& out) {
  std::string columns;
  for (const auto& face : config.Face) {
    const std::string& alias = face.Caption.empty() ? config.NamePrmt : face.Caption;
    if (!columns.empty()) columns += ",";
    const bool wrap = q.faceObjects && face.Value.find(',') == std::string::npos;
    columns += (wrap ? "jsonb_build_object('value', " + face.Value + ")" : face.Value) + " as " + Quoted(alias);
    AddSearchColumn(out.searchColumns, alias);
  }
  std::string text = "select o.id_obj id, " + columns + " from object o where id_cls in (:id_cls_root) and ";
  if (q.faceGrown) {
    text += "case when pkls.get_system_wide(id_cls) then o.id_grown else (:" + std::string(kGrownParam) +
            ")::uuid end = o.id_grown and ";
    conn.SetParam(std::string(kGrownParam), q.grown);
  }
  conn.Add(text + "act = 1 order by sort, 2");
  conn.SetParam("id_cls_root", dbpg::IntList(config.IdClsRoot));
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

global::Status ReadClass(const GeneratedQuery& q, const common::ConfigParam& config, dbpg::Conn& aux, int64_t cls,
                         RootClass& out, std::vector<std::string>& order) {
  out.id = cls;
  out.systemWide = GetParamCLS(cls, common::ConnSource(aux)).value.systemWide;
  aux.Add(q.attributes);
  aux.SetParam("idClsOwn", dbpg::IntList(config.IdClsRoot));
  q.bindClass(aux, cls);
  if (auto st = aux.Exec(dbpg::QueryType::Select); !st) return q.attributeFailureFails ? st : global::Status{};
  const bool first = order.empty();
  std::vector<std::string> lacking;
  for (int r = 1; r <= aux.Count; ++r) {
    ClassAttribute a;
    a.has = !aux.Vl(r, "id_prmt")->IsNull();
    a.name = aux.Vls(r, "name");
    a.attr = aux.Vls(r, "attr_prmt");
    a.type = aux.Vli64(r, "id_dct_type");
    const std::string opt = aux.Vls(r, "opt");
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

global::Status ClassUnion(const GeneratedQuery& q, const common::ConfigParam& config, dbpg::Conn& conn,
                          dbpg::Conn& aux, ChosenSource& out) {
  std::vector<RootClass> classes;
  std::vector<std::string> order;
  for (int64_t cls : config.IdClsRoot) {
    RootClass c;
    if (auto st = ReadClass(q, config, aux, cls, c, order); !st) return st;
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
    // A class without columns selects its ids alone.
    source += " select o.id_obj id" + (columns.empty() ? "" : "," + columns) + hidden + "\n" +
              " from (select * from object o where id_cls = " + std::to_string(c.id);
    if (!c.systemWide) source += " and id_grown = (:" + std::string(kGrownParam) + ")::uuid";
    source += " and act = 1 order by sort) o";
  }
  conn.Add(source);
  conn.SetParam(std::string(kGrownParam), q.grown);
  return {};
}

}  // namespace

global::Status GeneratedSource(const GeneratedQuery& q, const common::ConfigParam& config, dbpg::Conn& conn,
                               dbpg::Conn& aux, ChosenSource& out) {
  return config.Face.empty() ? ClassUnion(q, config, conn, aux, out) : FaceSelect(q, config, conn, out);
}

global::Status GeneratedSource(SourceCall& call, ChosenSource& out) {
  GeneratedQuery q;
  q.attributes = kAttributes;
  q.bindClass = [](dbpg::Conn& aux, int64_t cls) { aux.SetParam("id_cls", cls); };
  q.grown = call.doc.id_grown;
  return GeneratedSource(q, call.config, call.conn, call.aux, out);
}

}  // namespace tarvik::doc
