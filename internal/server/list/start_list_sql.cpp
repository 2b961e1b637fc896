#include "internal/server/list/start_list_sql.h"

#include <fmt/format.h>

namespace tarvik::list::sql {
namespace {

// The user's person object, the grant rows (organisation, class key, stage key) with whether the
// stage may create (edit_doc) and how many rows grant that class and stage (count_org), and the
// objects the user's favourites link to under the given link. Keys of struct1 and struct2 stay
// texts: they are compared with object ids as text, so an odd key cannot fail the list. struct2
// is unpacked once a link ("|| {}" of a stored value is a value in memory) instead of once a
// grant row, and edit_doc is read before the window (offset 0), so the sort never carries it.
std::string Grants(int64_t favouriteTarget) {
  return fmt::format(R"sql(with person as (
  select p.id_obj from object p
   where p.id_obj = :userid::uuid and p.id_cls = {person_class} and p.act <> 2
), links as materialized (
  select l.id_obj_mem as id_org,
         case jsonb_typeof(l.struct1) when 'object' then l.struct1 else jsonb_build_object() end as struct1,
         case jsonb_typeof(l.struct2) when 'object' then l.struct2 || jsonb_build_object() end as struct2
    from person p
    join object_relation_count l on l.id_obj_own = p.id_obj and l.id_prmt = {grant_link}
), grants as materialized (
  select g.*, count(*) over (partition by g.cls_key, g.stage_key) as count_org
    from (select r.id_org, r.cls_key, r.stage_key,
                 coalesce((r.struct2 -> r.cls_key -> r.stage_key -> 'edit_forward') = 'true'::jsonb, false) as edit_doc
            from (select l.id_org, l.struct2, k.key as cls_key,
                         jsonb_object_keys(case jsonb_typeof(k.value) when 'object' then k.value
                                           else jsonb_build_object() end) as stage_key
                    from links l cross join lateral jsonb_each(l.struct1) k) r
          offset 0) g
), favourites as materialized (
  select distinct r.id_obj_mem from orl f
    join orc r on r.id_obj_own = f.id_obj_own and r.id_prmt = {favourite_target}
   where f.id_obj_mem = :userid::uuid and f.id_prmt = {favourite_link}
))sql",
      fmt::arg("person_class", kPersonClass), fmt::arg("grant_link", kGrantLink),
      fmt::arg("favourite_target", favouriteTarget), fmt::arg("favourite_link", kFavouriteLink));
}

// Per granted class, once: the flags of its class object (in one lookup), its first stage,
// whether it is system-wide (asked only for granted classes), the organisations granting it, q3
// from the grants of the first stage that may create, what its objects say for only-one-object
// classes, and whether the live objects of the rights class link to several members.
std::string BuildDocumentClasses() {
  std::string sql = Grants(kFavouriteClass);
  sql += fmt::format(R"sql(, classes as materialized (
  select cl.id_cls, cl.name, cl.id_obj as cls_obj, cl.id_obj::text as cls_key,
         coalesce(fl.only_one, false) as only_one, coalesce(fl.no_copy, false) as no_copy,
         coalesce(fl.no_create, false) as no_create
    from classification cl
   cross join lateral (
         select bool_or(b.vl) filter (where b.id_prmt = {listed}) as listed,
                bool_or(b.vl) filter (where b.id_prmt = {only_one}) as only_one,
                bool_or(b.vl) filter (where b.id_prmt = {no_copy}) as no_copy,
                bool_or(b.vl) filter (where b.id_prmt = {no_create}) as no_create
           from op_bool b
          where b.id_obj = cl.id_obj and b.id_prmt in ({listed}, {only_one}, {no_copy}, {no_create})) fl
   where cl.struct is not null and cl.id_obj is not null and fl.listed
     and cl.id_obj::text in (select g.cls_key from grants g)
     and exists (select 1 from object co where co.id_obj = cl.id_obj and co.id_cls = {class_object_class})
), facts as materialized (
  select c.*, pkls.get_system_wide(0, c.cls_obj) as is_wide,
         (select l.id_obj_mem::text from object_relation_count l
           where l.id_obj_own = c.cls_obj and l.id_prmt = {stage_link} and l.position = 1
           order by 1 limit 1) as first_stage,
         (select v.vl from op_vl v where v.id_obj = c.cls_obj and v.id_prmt = {category} limit 1) as cat,
         c.cls_obj in (select fv.id_obj_mem from favourites fv) as fav
    from classes c
), granting as materialized (
  select distinct g.cls_key, g.id_org from grants g where g.cls_key in (select f.cls_key from facts f)
), granting_count as (
  select gr.cls_key, count(*) as n from granting gr group by gr.cls_key
), creatable as (
  select f.cls_key,
         case when f.is_wide then max(g.id_org::text)
              when max(g.count_org) > 1 then '0'
              else max(g.id_org::text) end as q3
    from facts f
    join grants g on g.cls_key = f.cls_key and g.stage_key = f.first_stage and g.edit_doc
   group by f.cls_key, f.is_wide
), single as (
  select f.cls_key,
         bool_or(o.act <> 2) as has_live,
         count(distinct o.id_grown) filter (where gr.id_org is not null) as orgs_holding,
         count(*) filter (where o.act <> 2 and gr.id_org is not null) as live_held,
         max(o.id_obj::text) filter (where o.act <> 2 and gr.id_org is not null) as obj,
         max(o.id_grown::text) filter (where o.act <> 2 and gr.id_org is not null) as org
    from facts f
    join object o on o.id_cls = f.id_cls
    left join granting gr on gr.cls_key = f.cls_key and gr.id_org = o.id_grown
   where f.only_one
   group by f.cls_key
), rls as (
  select count(distinct l.id_obj_mem) > 1 as several
    from object o
    join object_relation_count l on l.id_obj_own = o.id_obj and l.id_prmt = {rls_link}
   where o.id_cls = {rls_member_class} and o.act <> 2
), listed as (
  select f.id_cls as q1, f.name as q2,
         case when f.only_one and coalesce(s.has_live, false) and :userid::text <> '{builtin_admin}'
                   and coalesce(s.orgs_holding, 0) = n.n then '-1'
              when f.id_cls = {rls_class} and coalesce(cr.q3, '-1') <> '-1' and (select several from rls) then '0'
              else coalesce(cr.q3, '-1') end as q3,
         f.only_one as onlyoneobject,
         case when f.only_one and s.live_held = 1 then s.org else '0' end as onlyoneobjectidorg,
         case when f.only_one and s.live_held = 1 then s.obj else '0' end as onlyoneobjectidobj,
         f.no_copy as nocopy, f.cat, f.cls_obj as id_cls_obj, f.fav, f.no_create
    from facts f
    join granting_count n on n.cls_key = f.cls_key
    left join creatable cr on cr.cls_key = f.cls_key
    left join single s on s.cls_key = f.cls_key
  union all
  select cl.id_cls, cl.name, '0', false, '0', '-1', false, '', cl.id_obj, false,
         exists (select 1 from op_bool b where b.id_obj = cl.id_obj and b.id_prmt = {no_create} and b.vl)
    from classification cl
   where :userid::text = '{builtin_admin}' and cl.struct is not null and cl.id_obj is not null
)
select d.q1, d.q2, case when d.q3 <> '-1' and d.no_create then '-1' else d.q3 end as q3,
       d.onlyoneobject, d.onlyoneobjectidorg, d.onlyoneobjectidobj, d.nocopy, d.cat, d.id_cls_obj, d.fav
  from listed d)sql",
      fmt::arg("listed", kDocListed), fmt::arg("class_object_class", kClassObjectClass),
      fmt::arg("stage_link", kStageLink), fmt::arg("only_one", kDocOnlyOneObject),
      fmt::arg("no_copy", kDocNoCopy), fmt::arg("category", kDocCategory),
      fmt::arg("rls_link", kRlsMemberLink), fmt::arg("rls_member_class", kRlsMemberClass),
      fmt::arg("rls_class", kRlsClass), fmt::arg("builtin_admin", kBuiltInAdministrator),
      fmt::arg("no_create", kDocNoCreate));
  return sql;
}

// Report classes are the rows of c that the report owner owns; a favourite names the class by a
// number parameter of the object it links to.
std::string BuildReports() {
  std::string sql = Grants(kFavouriteReport);
  sql += fmt::format(R"sql(, report_favourites as materialized (
  select distinct n.vl from op_num n
   where n.id_obj in (select fv.id_obj_mem from favourites fv) and n.id_prmt = {report_class}
), reports as materialized (
  select r.id_cls, r.name, r.id_obj::text as cls_key,
         r.id_cls in (select rf.vl from report_favourites rf) as fav
    from c r
   where r.id_obj_own = '{report_owner}' and r.id_obj::text in (select g.cls_key from grants g)
)
select distinct d.q1, d.q2, d.q3, d.fav from (
  select r.id_cls as q1, r.name as q2, case when g.count_org = 1 then g.id_org::text else '0' end as q3, r.fav
    from reports r join grants g on g.cls_key = r.cls_key
) d)sql",
      fmt::arg("report_class", kReportClass), fmt::arg("report_owner", kReportOwner));
  return sql;
}

std::string BuildServices() {
  std::string sql = Grants(kFavouriteService);
  sql += fmt::format(R"sql(, services as materialized (
  select a.id_appl_sstm, a.name, so.id_obj::text as cls_key,
         (select v.vl from op_vl v where v.id_obj = so.id_obj and v.id_prmt = {category} limit 1) as cat,
         so.id_obj in (select fv.id_obj_mem from favourites fv) as fav
    from object so
    join applied_system a on a.id_obj = so.id_obj
   where so.id_cls = {service_class} and so.id_obj::text in (select g.cls_key from grants g)
     and exists (select 1 from op_bool b where b.id_obj = so.id_obj and b.id_prmt = {listed} and b.vl)
)
select distinct d.q1, d.q2, d.q3, d.cat, d.fav from (
  select s.id_appl_sstm as q1, s.name as q2, case when g.count_org = 1 then g.id_org::text else '0' end as q3,
         s.cat, s.fav
    from services s join grants g on g.cls_key = s.cls_key
) d)sql",
      fmt::arg("category", kServiceCategory), fmt::arg("service_class", kServiceClass),
      fmt::arg("listed", kServiceListed));
  return sql;
}

}  // namespace

const std::string& DocumentClasses() {
  static const std::string sql = BuildDocumentClasses();
  return sql;
}

const std::string& Reports() {
  static const std::string sql = BuildReports();
  return sql;
}

const std::string& Services() {
  static const std::string sql = BuildServices();
  return sql;
}

}  // namespace tarvik::list::sql
