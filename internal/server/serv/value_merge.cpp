/*
 * Works out the comma-separated ids to store when an object is added to a cell that holds several.
 * MergedValue takes the ids doc::PickedIds finds in the value without a query; otherwise MergeSql
 * chooses a statement by the kind of save and the type, and the database joins the current ids
 * with the new one. When that statement gives no row, kFallback builds the list from the siblings
 * sent with the request.
 */
#include "internal/server/serv/value_merge.h"

#include "internal/server/doc/table_changes_common.h"
#include "pkg/global/json.h"

namespace tarvik::serv {
namespace {

global::Error MergeFailed(std::string what) { return global::Error("слияние значений: " + std::move(what)); }

// The siblings' list under the cell's whole column text, as JSON ("null" when there is none).
std::string SiblingsList(const common::SaveParam& p) {
  // The text null stands for a missing list, and the statements turn it into an empty array before
  // reading elements.
  const auto* list = p.Siblings.if_contains(p.IdCol);
  return list ? *global::ToJson(*list) : std::string("null");
}

// The statement for the kind and type, its names checked; nothing when none exists.
global::Expected<std::string> MergeSql(SaveKind kind, const doc::PD& pd, const common::ConfigParam& config) {
  if (pd.Type == kRowList) {
    // The statement below looks the ids up in orc itself, so a column whose first form lists
    // another table is refused.
    if (config.Face.empty() || config.Face.front().Table != "orc") return MergeFailed("первая форма не orc");
    auto column = doc::ConfigIdentifier(pd.SaveTableColumn);
    if (!column) return MergeFailed("столбец " + pd.SaveTableColumn);
    // array_append on a missing list gives an array of just the new id. Filtering orc by that
    // array drops ids that no longer exist and returns a repeated one once. The having clause
    // turns an empty result into no row instead of one null, which is what sends MergedValue to
    // the fallback.
    return "select string_agg(r.id_obj_rlt_cnt::text, ',') from orc r where r.id_obj_rlt_cnt = any(array_append("
           "(select c." + *column + " from orc c where c.id_obj_own = :id_obj and c.id_prmt = :id_prmt and "
           "c.id_obj_rlt_cnt = :id_row), cast(:value as uuid))) having count(*) > 0";
  }
  if (pd.Type == kObjectList && kind == SaveKind::Header) {
    auto table = TableIdentifier(pd.SaveTable);
    auto column = doc::ConfigIdentifier(pd.SaveTableColumn);
    if (!table || !column) return MergeFailed("таблица " + pd.SaveTable + ", столбец " + pd.SaveTableColumn);
    // The current ids come from the user's own row in the descriptor's table. Names cannot be
    // bound as parameters, so they are checked and quoted before they enter the text.
    return "select string_agg(distinct o.id_obj::text, ',') from o where o.id_obj = any(array_append("
           "(select t." + *column + " from " + *table + " t where t.id_pers = :user_id and t.id_grown = :id_org and "
           "t.id = :id_row), cast(:value as uuid))) having count(*) > 0";
  }
  // A cell merges the siblings with the value, which here must be JSON with an id, not a bare
  // uuid. Siblings with ids a and b and a value with id b give a and b once each.
  if (pd.Type == kObjectList)
    return std::string(
        "select string_agg(distinct e.v->>'id', ',') from jsonb_array_elements(coalesce(nullif(cast(:list as jsonb), "
        "'null'::jsonb), '[]'::jsonb) || jsonb_build_array(cast(:value as jsonb))) e(v) having count(*) > 0");
  // This branch takes its column from the configuration, not from the descriptor. Order and
  // duplicates are kept: ["x","y"] with x added gives x,y,x.
  auto column = doc::ConfigIdentifier(config.SaveTableColumn);
  if (!column) return MergeFailed("столбец " + config.SaveTableColumn);
  return "select string_agg(e.v, ',' order by e.n) from jsonb_array_elements_text(coalesce((select s." + *column +
         " from object_relation_count_service s where s.id_serv = :id_serv and s.id_prmt = :id_prmt and s.id_pers = "
         ":user_id and s.id_obj_rlt_cnt = :id_row), '[]'::jsonb) || jsonb_build_array(cast(:value as text))) "
         "with ordinality e(v, n)";
}

// The siblings' ids with the value, when the merge found no row.
constexpr std::string_view kFallback =
    "select string_agg(distinct e.id, ',') from (select x->>'id' id from jsonb_array_elements(coalesce(nullif("
    "cast(:list as jsonb), 'null'::jsonb), '[]'::jsonb)) x union all select cast(:value as text)) e";

}  // namespace

// A JSON list is merged only in a cell. MergeSql's last branch takes whatever type is left, so
// this test has to come before MergedValue.
bool MergedType(SaveKind kind, int64_t type) {
  return type == kObjectList || type == kRowList || (kind == SaveKind::Cell && type == kJsonList);
}

std::optional<std::string> TableIdentifier(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return doc::ConfigIdentifier(name);
  // Each part is quoted by itself, because one pair of quotes around schema.table would name a
  // single table with a dot in it. The split is at the first dot, so a further dot stays in the
  // table part.
  auto schema = doc::ConfigIdentifier(name.substr(0, dot));
  auto table = doc::ConfigIdentifier(name.substr(dot + 1));
  if (!schema || !table) return std::nullopt;
  return *schema + "." + *table;
}

global::Expected<std::string> MergedValue(dbpg::Conn& conn, SaveKind kind, const doc::PD& pd,
                                          const common::ConfigParam& config, const common::SaveParam& p,
                                          std::string_view serviceId) {
  if (!p.Value.is_string()) return MergeFailed("значение не текст");
  const std::string text(p.Value.get_string());
  if (auto picked = doc::PickedIds(text)) return *picked;
  auto sql = MergeSql(kind, pd, config);
  if (!sql) return sql.error();
  conn.Add(*sql);
  // The whole set is bound whichever statement was chosen, though each one uses only some of the
  // names.
  conn.SetParam("id_obj", p.IdObj);
  conn.SetParam("id_prmt", p.IdPrmt);
  conn.SetParam("id_row", p.IdRow);
  conn.SetParam("id_org", p.IdOrg);
  conn.SetParam("id_serv", std::string(serviceId));
  conn.SetParam("user_id", p.UserId);
  conn.SetParam("list", SiblingsList(p));
  conn.SetParam("value", text);
  if (auto st = conn.Query(); !st) return st.error();
  // No row means that none of the ids, the new one included, was found. The fallback does not
  // check that they exist, and as an aggregate without having it returns one row.
  if (conn.Count > 0) return doc::FirstCellText(conn);
  conn.Add(kFallback);
  conn.SetParam("list", SiblingsList(p));
  conn.SetParam("value", text);
  if (auto st = conn.Query(); !st) return st.error();
  return doc::FirstCellText(conn);
}

}  // namespace tarvik::serv
