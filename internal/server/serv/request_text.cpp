/*
 * Turns a service table's stored configuration and the request's filters into the Select, Where
 * and OrderBy parts of one query. requestTextV2 reads the configuration over a single connection
 * into a ServiceTableConfig, and BuildRequestText assembles the parts from it without a database.
 * Where is positional: two leading ") d" elements and one closing ") d" enclose the conditions,
 * and DynamicCondition picks the conditions out by that position. The table is changed on the way:
 * FirstRun has to be still set while the configuration is read, because BuildRequestText clears
 * it.
 */
#include "internal/server/serv/request_text.h"

#include <boost/json/parse.hpp>

#include "internal/server/common/named_query.h"
#include "internal/server/serv/lookups.h"
#include "pkg/global/convert.h"

namespace tarvik::serv {

global::Expected<dbpg::RequestText> BuildRequestText(const std::vector<common::TypeASP>& columns, common::Table& table,
                                                     const ServiceTableConfig& config) {
  dbpg::RequestText rt;
  rt.IsSumColumn = true;
  // Holds a reference to rt.Params and is shared by the search, column and hard filters. A second
  // Binder would count from ":__sv1" again and overwrite values already bound.
  Binder binder(rt.Params);

  std::string rowColumns = RowLayerColumns(columns);
  // The outer layer sees only what this layer selects, so further sort columns have to be listed
  // here.
  if (!config.serviceSortColumns.empty()) rowColumns += "," + config.serviceSortColumns;
  // Select opens three brackets: the row layer, the level-filter layer and the row text itself.
  // The first two Where elements close the inner two, so the conditions after them belong to the
  // row layer; the last element closes that one.
  rt.Select = "select d.* from ( select " + rowColumns;
  if (!config.rowSpans.empty()) {
    rt.IsRowSpan = true;
    for (const auto& [number, count] : config.rowSpans) rt.Select += "," + number + "," + count;
  }
  rt.Select += " from (select d.* " +
               LevelFilterColumns(columns, config.tableLevelFilter, config.columnLevelFilters) + " from ( ";
  rt.Where = {") d", ") d"};

  if (auto search = SearchCondition(columns, table.Filter, binder); !search.empty()) rt.Where.push_back(search);
  // Seeds every template column with an empty text. ColumnFilterConditions fills only keys it
  // finds here, so a template column without a filter keeps "".
  for (const auto& id : config.searchTemplateColumns) rt.ParamFilter.insert_or_assign("filter_c" + id, "");
  if (table.FirstRun) {
    if (config.defaultFilters) {
      if (!table.CustomFilter) table.CustomFilter.emplace();
      // A default replaces a filter the request already holds under the same name. This merge has
      // to come before ColumnFilterConditions, which turns the map into conditions.
      for (const auto& [name, text] : *config.defaultFilters)
        if (text.is_string()) table.CustomFilter->insert_or_assign(std::string(name), std::string(text.get_string()));
    }
    // An always false condition: the first load of a manually reloaded table returns no rows, and
    // later loads do, since FirstRun is cleared next.
    if (config.manualReload) rt.Where.push_back(" 1  = 0 ");
    table.FirstRun = false;
  }
  auto columnFilters = ColumnFilterConditions(columns, table, rt.ParamFilter, binder);
  if (!columnFilters) return columnFilters.error();
  for (auto& c : *columnFilters) rt.Where.push_back(std::move(c));
  for (auto& e : HardFilterElements(columns, table, binder)) rt.Where.push_back(std::move(e));
  rt.Where.push_back(") d");
  rt.OrderBy = SortElements(columns, table, config.sort);
  return rt;
}

namespace {

const global::Error& DatabaseError() {
  static const global::Error e{std::string(common::kErrDatabase)};
  return e;
}

// A literal statement of the builder on conn; its failure is the database error.
global::Status Run(dbpg::Conn& conn, std::string_view sql, int64_t servId, int64_t tableId) {
  // Both parameters are set for each statement, though several name only :idTable.
  conn.Add(sql);
  conn.SetParam("id_serv", servId);
  conn.SetParam("idTable", tableId);
  if (!conn.Query()) return DatabaseError();
  return {};
}

// The error_code overload reports bad text without throwing, so empty or malformed JSON gives the
// fallback. Callers still test the kind, as valid JSON may be of another one.
boost::json::value ParseOr(std::string_view text, boost::json::value fallback) {
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  return ec ? fallback : v;
}

// Takes each result from conn before running the next statement on it. The first failure ends the
// reading and leaves config partly filled.
global::Status ReadConfig(dbpg::Conn& conn, int64_t servId, int64_t tableId, ServiceTableConfig& config) {
  auto run = [&](std::string_view sql) { return Run(conn, sql, servId, tableId); };
  // Keeps the first word of each entry and drops entries that begin with a double quote: 'name
  // desc, "x", ord' gives "name,ord".
  if (auto st = run("select string_agg(split_part(trim(e), ' ', 1), ',') from applied_system a, "
                    "unnest(string_to_array(a.config->>'sort', ',')) e where a.id_appl_sstm = :id_serv and "
                    "a.config ? 'sort' and left(trim(e), 1) <> '\"' group by a.id_appl_sstm");
      !st)
    return st;
  if (conn.Count > 0) config.serviceSortColumns = conn.Vls(1, 1);

  // Builds two window expressions as text, which BuildRequestText puts into the row layer as they
  // are. With part "a", order "b" and id_prmt 7, q1 is: row_number() over (partition by a order by
  // b) as "rowspan_7". The count partitions by partCount, or by part where that is absent.
  if (auto st = run("select 'row_number() over (' || case when coalesce(config->'rowspan'->>'part', '') <> '' "
                    "then 'partition by ' || (config->'rowspan'->>'part') else '' end || ' order by ' || "
                    "coalesce(config->'rowspan'->>'order', '') || ') as \"rowspan_' || id_prmt || '\"' q1, "
                    "'count(1) over (partition by ' || coalesce(config->'rowspan'->>'partCount', "
                    "config->'rowspan'->>'part', '') || case when config->'rowspan' ? 'ordercount' then ' order by ' || "
                    "(config->'rowspan'->>'ordercount') else '' end || ') as \"rowspan_count_' || id_prmt || '\"' q2 "
                    "from p_serv where id_serv = :id_serv and (id_prmt_own = :idTable or id_prmt = :idTable) and "
                    "coalesce(visible,1) != 0 and config ? 'rowspan' order by ord");
      !st)
    return st;
  for (int64_t r = 1; r <= conn.Count; ++r) config.rowSpans.emplace_back(conn.Vls(int(r), 1), conn.Vls(int(r), 2));

  if (auto st = run("select config->>'levelfilter' lf from p_serv where id_prmt = :idTable and coalesce(visible,1) != 0");
      !st)
    return st;
  if (conn.Count > 0)
    if (auto v = ParseOr(conn.Vls(1, "lf"), boost::json::array()); v.is_array()) config.tableLevelFilter = v.get_array();
  // An aggregate without "group by" returns one row even when nothing matches, so it is the
  // is_object test, not Count, that tells whether there are lists.
  if (auto st = run("select jsonb_object_agg(id_prmt, config->'levelfilter')::text lf from p_serv where id_prmt_own = "
                    ":idTable and coalesce(visible,1) != 0 and config?'levelfilter'");
      !st)
    return st;
  if (conn.Count > 0)
    if (auto v = ParseOr(conn.Vls(1, "lf"), boost::json::object()); v.is_object())
      config.columnLevelFilters = v.get_object();

  if (auto st = run("select id_prmt from p_serv where id_prmt_own = :idTable and config?'filter' order by ord"); !st)
    return st;
  for (int64_t r = 1; r <= conn.Count; ++r) config.searchTemplateColumns.push_back(conn.Vls(int(r), 1));
  return {};
}

}  // namespace

global::Expected<dbpg::RequestText> requestTextV2(const std::vector<common::TypeASP>& columns, common::Table& table,
                                                  int64_t servId, int64_t tableId, const common::ConnSource& db) {
  ServiceTableConfig config;
  auto tableConfig = GetParamCP(global::ToInt64(table.IdPrmt), db);  // a failure leaves the defaults
  config.manualReload = tableConfig.value.ManualReload;

  auto conn = db.Take();
  if (!conn) return global::Error(std::string(common::kErrConnect));
  if (auto st = ReadConfig(*conn, servId, tableId, config); !st) return st.error();
  // Read only for a first run, the one case in which BuildRequestText uses the defaults.
  if (table.FirstRun) {
    if (auto st = Run(*conn,
                      "select public.jsonb_agg_bool_true(jsonb_build_object(name, config->>'defaultfilter'))::text "
                      "from p_serv where id_prmt_own = :idTable and config ? 'defaultfilter'",
                      servId, tableId);
        !st)
      return st.error();
    if (conn->Count > 0)
      if (auto v = ParseOr(conn->Vls(1, 1), nullptr); v.is_object()) config.defaultFilters = v.get_object();
  }
  if (auto st = Run(*conn,
                    "select config->>'sort', coalesce((config->'sort4default')::bool,false) from p_serv as2 where "
                    "id_prmt = :idTable and config?'sort'",
                    servId, tableId);
      !st)
    return st.error();
  // Stays unset when the table has no "sort"; SortElements then adds no table order.
  if (conn->Count > 0) config.sort.emplace(conn->Vls(1, 1), conn->Vlb(1, 2));
  return BuildRequestText(columns, table, config);
}

// Joins what BuildRequestText put between the layer brackets. The elements A, " ( ", B, " or ", C,
// " ) " become, apart from blanks, "A AND ( B or C )".
global::Expected<std::string> DynamicCondition(const dbpg::RequestText& rt) {
  std::string text;
  bool inGroup = false;
  // Starts after the two leading ") d" and stops before the closing one; writing i + 1 avoids
  // wrapping below zero on an empty Where.
  for (size_t i = 2; i + 1 < rt.Where.size(); ++i) {
    const std::string& e = rt.Where[i];
    if (!text.empty() && !inGroup) text += " AND ";
    text += " " + e;
    // The flag changes after the element is added: " ( " still gets its " AND ", while " ) " and
    // all inside the group get none. The comparison needs exactly the texts HardFilterElements
    // emits, blanks included.
    if (e == " ( ") inGroup = true;
    if (e == " ) ") inGroup = false;
  }
  std::string out;
  if (auto st = dbpg::FillParams(text, rt.Params, nullptr, out); !st) return st.error();
  return out;
}

}  // namespace tarvik::serv
