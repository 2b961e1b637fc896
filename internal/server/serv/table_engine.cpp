/*
 * Builds and runs the statement of a service table and leaves its rows on a held connection for
 * the next stage. Run drives it in a fixed order: the set-up, the column rows, the column step
 * that fills q_, the order and filters, the statement, and last the tiered header. The caller's
 * table is both input and output: its filters shape the statement, while its mode, version and
 * first-run defaults are written back. The set-up must come first, since later steps use its
 * connections, configuration and object id.
 */
#include "internal/server/serv/table_engine.h"

#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/dbpg/read_work.h"
#include "internal/server/dbpg/render.h"
#include "internal/server/doc/v1_query.h"
#include "internal/server/serv/lookups.h"
#include "internal/server/serv/request_text.h"
#include "pkg/global/convert.h"
#include "pkg/global/json_record.h"

namespace tarvik::serv {
namespace {

// The mode is 0 when the configuration has no object with this table id, or when that object has
// no mode.
constexpr std::string_view kModeSql =
    "select coalesce((pglobal.jsonb_search_object_by_key_and_value(config, 'id', ':id_prmt')->>'mode')::int, 0), "
    "id_obj from applied_system where id_appl_sstm = :id_serv";
constexpr std::string_view kColumnRowsTitle = "getTableRowsService";
constexpr std::string_view kFirstHardFilterTitle = "Получение сложного фильтра по умолчанию для таблиц сервисов";
constexpr std::string_view kFirstHiddenTitle = "Получение скрытых колонок для таблиц сервисов";
constexpr std::string_view kTieredHeaderSql = "select pserv.filling_tiered_header_v2(:id_serv, :id_prmt)";
// The saveTable of a table whose own text is wrapped in the service layers.
constexpr std::string_view kMainSaveTable = "main";

// Row 1, column 1 of the last result when it is a text.
const std::string* FirstText(const dbpg::Conn& conn, std::optional<dbpg::Cell>& keep) {
  // Null means no rows, an unreadable cell or a value that is not text. The pointer looks into
  // keep, so it is valid only until keep is next assigned or destroyed.
  if (conn.Count == 0) return nullptr;
  auto cell = conn.Vl(1, 1);
  if (!cell) return nullptr;
  keep = std::move(*cell);
  return std::get_if<std::string>(&keep->v);
}

}  // namespace

// Only a reference to the table is kept, so the table must outlive the engine; the extra condition
// and the request are copied. No connection is taken until Run.
ServTableEngine::ServTableEngine(std::string_view userId, common::Table& table, std::string_view extraWhere, bool all,
                                 const doc::TableRequest& request)
    : t_(table), extraWhere_(extraWhere), all_(all), request_(request) {
  ids_.userId = std::string(userId);
  ids_.servId = table.IdObj;
  ids_.tableId = table.IdPrmt;
  ids_.orgId = table.IdOrg;
  // The ids are kept as text and as numbers, "42" and 42, because some calls take one form and
  // some the other.
  ids_.serv = global::ToInt64(table.IdObj);
  ids_.table = global::ToInt64(table.IdPrmt);
}

global::Status ServTableEngine::SetUp() {
  auto conns = dbpg::ReadConnections(request_.stop, request_.databaseId, 3);
  if (!conns) return global::Error(std::string(common::kErrConnect), conns.error());
  conns_ = std::move(*conns);

  auto config = GetParamCP(ids_.table, C());
  if (config.error) return *config.error;
  config_ = std::move(config.value);
  // An unset version, 0, is given to the table as 1; config_ itself keeps the 0.
  t_.VersionTable = config_.VersionTable == 0 ? 1 : config_.VersionTable;

  C().Add(kModeSql);
  C().SetParam("id_prmt", ids_.table);
  C().SetParam("id_serv", ids_.serv);
  if (auto st = C().Query(); !st) return st;
  // Without a row the table keeps the mode it came with and servObj stays empty.
  if (C().Count > 0) {
    t_.Mode = C().Vli64(1, 1);
    ids_.servObj = C().Vls(1, 2);
  }

  // This needs servObj from the query above, so the two cannot change places.
  auto asp = GetParamASPV2(ids_.userId, ids_.orgId, ids_.servObj, ids_.serv, ids_.table, C());
  if (asp.error) return *asp.error;
  asp_ = std::move(asp.value);
  return {};
}

global::Status ServTableEngine::ReadColumnRows(std::vector<ServColumnRow>& rows) {
  auto& c = C();
  const dbpg::ParamMap params{{"id_prmt", ids_.tableId},
                              {"userId", ids_.userId},
                              {"idorg", ids_.orgId},
                              {"idObjcls", ids_.servObj},
                              {"idPrmtServ", ids_.serv}};
  if (auto st = common::RunNamed(c, kColumnRowsTitle, params, dbpg::QueryType::Select); !st) return st;
  rows.reserve(size_t(c.Count));
  // Rows are numbered from 1, hence the inclusive bound.
  for (int i = 1; i <= c.Count; ++i)
    rows.push_back({c.Vls(i, "state"), c.Vls(i, "config"), c.Vls(i, "attr_prmt"), c.Vls(i, "tbl_prmt"),
                    c.Vli64(i, "id_dct_type"), c.Vls(i, "id_prmt"), c.Vls(i, "name")});
  return {};
}

// Loads the user's saved defaults into the table, on a first run only. A failed query stops the
// run, but a text that does not decode is ignored and the table keeps the value it had.
global::Status ServTableEngine::FirstRun() {
  if (!t_.FirstRun) return {};
  auto& b = B();
  std::optional<dbpg::Cell> keep;
  if (auto st = common::RunNamed(
          b, kFirstHardFilterTitle,
          {{"userId", ids_.userId}, {"id_serv", ids_.serv}, {"id_grown", ids_.orgId}, {"id_prmt", ids_.tableId}},
          dbpg::QueryType::Select);
      !st)
    return st;
  if (const std::string* text = FirstText(b, keep)) {
    auto decoded = global::DecodeJson<common::HardFilter>(*text);
    if (!decoded.error) t_.HardFilter = std::move(decoded.value);
  }
  if (auto st = common::RunNamed(b, kFirstHiddenTitle, {{"userId", ids_.userId}, {"id_prmt", ids_.tableId}},
                                 dbpg::QueryType::Select);
      !st)
    return st;
  // This reuses keep, so the hard filter's text must have been decoded by now.
  if (const std::string* text = FirstText(b, keep)) {
    auto decoded = global::DecodeJson<std::vector<std::string>>(*text);
    if (!decoded.error) t_.HiddenFields = std::move(decoded.value);
  }
  return {};
}

global::Status ServTableEngine::Statement(const std::string& order, const TableConditions& conditions) {
  auto& a = A();
  std::string whereDynamic;
  // With no text of its own the table gets the generated statement: the main text, then the
  // conditions, then the order.
  if (config_.DynamicFilling.empty()) {
    a.Add(MainStatement(q_, BaseCondition(config_.Orgcheck, extraWhere_)) + conditions.main + order);
  } else {
    dbpg::SqlContext ctx;
    ctx.IdServ = ids_.serv;
    ctx.IdGrown = ids_.orgId;
    ctx.UserId = ids_.userId;
    ctx.TypePrmt = config_.Type;
    ctx.IdPrmt = ids_.table;
    ctx.SearchArray = doc::JoinItems(q_.filters, ", ");
    // A tree table is filtered by the conditions written with ids, other types by those written
    // with names.
    ctx.Where = config_.Type == dbpg::kTreeLinkType ? conditions.id : conditions.name;
    ctx.OrderBy = order;
    ctx.ColumnNames = doc::JoinItems(q_.ids, ",");
    // The tree wrapper selects its columns by these expressions: the column ids, as it groups.
    if (config_.Type == dbpg::kTreeLinkType) ctx.ColumnExprs = ctx.ColumnNames;
    if (config_.SaveTable == kMainSaveTable) {
      auto rt = requestTextV2(asp_, t_, ids_.serv, ids_.table, C());
      if (!rt) return rt.error();
      if (config_.FiltersInPG) {
        // The condition is built from the request text before its Where is replaced below; the
        // other way round it would see only the closings.
        auto condition = DynamicCondition(*rt);
        if (!condition) return condition.error();
        whereDynamic = std::move(*condition);
        // The conditions go to the database's text; the layers keep their three closings.
        rt->Where = {") d", ") d", ") d"};
      }
      dbpg::GetSqlService(a, config_.DynamicFilling, &ctx, *rt);
      if (a.Err) return *a.Err;
      // The text is handed over last, because both calls above still read it.
      a.Rt = std::move(*rt);
    } else {
      dbpg::GetSql(a, config_.DynamicFilling, &ctx);
    }
  }
  for (const auto& [name, value] : conditions.params) a.SetParam(name, value);
  a.SetParam("userid", ids_.userId);
  a.SetParam("userId", ids_.userId);
  a.SetParam("id_prmt", ids_.tableId);
  a.SetParam("id_serv", ids_.servId);
  a.SetParam("id_grown", ids_.orgId);
  a.SetParam("whereDynamicQuery", whereDynamic);
  // Autonomous parameters get a prefix that keeps them apart from the fixed names: the key "year"
  // is bound as "ap_year".
  for (const auto& kv : t_.AutonomousParams) a.SetParam("ap_" + std::string(kv.key()), dbpg::JsonParam(kv.value()));
  // Cleared only here, after the steps that test it, and before the query, so it stays cleared
  // even if the query fails.
  t_.FirstRun = false;
  return a.Query();
}

global::Status ServTableEngine::Run() {
  if (auto st = SetUp(); !st) return st;
  std::vector<ServColumnRow> rows;
  if (auto st = ReadColumnRows(rows); !st) return st;
  // A table without column rows ends in success with no statement run. Callers must therefore
  // check Ran() before they read Result().
  if (rows.empty()) return {};

  // The configured filter is a default: it applies on a first run and only when the caller sent no
  // custom filter.
  if (!config_.QuerySelectFilter.empty() && t_.FirstRun && (!t_.CustomFilter || t_.CustomFilter->empty()))
    t_.CustomFilter = config_.QuerySelectFilter;

  auto lookups = ServDbLookups(C(), B(), ids_);
  if (auto st = RunServColumns(rows, ids_, q_, t_, *lookups); !st) return st;

  const std::string order = OrderText(q_, t_, ids_.table);
  TableConditions conditions;
  // The same test chooses the branch in Statement, so the conditions are written for the kind of
  // text they will join.
  const bool generated = config_.DynamicFilling.empty();
  if (auto st = AddSearchAndColumnFilters(conditions, q_, t_, generated); !st) return st;
  // This must precede the hard filter step, so that a saved default hard filter already narrows
  // this first run.
  if (auto st = FirstRun(); !st) return st;
  if (auto st = AddHardFilter(conditions, q_, t_, generated); !st) return st;
  if (auto st = Statement(order, conditions); !st) return st;
  ran_ = true;

  // The header runs on the second connection, because the first still holds the table's rows.
  B().Add(kTieredHeaderSql);
  B().SetParam("id_serv", ids_.servId);
  B().SetParam("id_prmt", ids_.tableId);
  return B().Query();
}

global::Expected<std::unique_ptr<ServTableEngine>> RunTableStatement(std::string_view userId, common::Table& table,
                                                                     std::string_view extraWhere, bool all,
                                                                     const doc::TableRequest& request) {
  // The engine lives on the heap and passes to the caller with its connections; on an error it is
  // destroyed here.
  auto engine = std::make_unique<ServTableEngine>(userId, table, extraWhere, all, request);
  if (auto st = engine->Run(); !st) return st.error();
  return engine;
}

}  // namespace tarvik::serv
