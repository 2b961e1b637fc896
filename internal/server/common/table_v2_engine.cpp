/*
 * Runs one table request from set-up to totals, over four leased connections. Run fixes the order:
 * the owner's data and column list come first, then the first-run defaults, the column loop, the
 * filter, and finally either the empty manual-reload query or the paged row query. The steps share
 * the query under construction, the table being filled and the configuration, so each relies on
 * what earlier ones left there. A failed required step ends the call with its error, whereas an
 * optional JSON setting that does not parse is passed over.
 */
#include "internal/server/common/table_v2_engine.h"

#include <boost/json/serialize.hpp>

#include "internal/server/common/descriptors.h"
#include "internal/server/common/row_context_lock.h"
#include "internal/server/common/type_codes.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/dbpg/read_work.h"
#include "internal/server/dbpg/render.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"
#include "pkg/global/json_record.h"

namespace tarvik::common {
namespace {

// The organisation that stands for every organisation of a system-wide class.
constexpr std::string_view kAllOrganisations = "b8eaab30-0ba9-4fb4-99d8-2284eb9816d3";
// The stage whose rights a service column has.
constexpr std::string_view kServiceDbError = "возникла ошибка при работе с базой данных";

// PseudoTree reads the answer by position: column 1 is the query head, 2 the tail, 3 the groups
// and 4 the column keys.
constexpr std::string_view kPseudoTreeSql =
    "select * from pglobal.get_pseudotreev2(:userid, :idobj, :targettype, :currentpage, :perpage, :idprmt, "
    ":jscolumns, :jssort, :jstypecolumn, :jsgroups, :hiddencolumns)";
constexpr std::string_view kDefaultGroupsSql =
    "select pglobal.get_pseudotreev2default(:userid, :idobj, :targettype, :idprmt, :jscolumns)";
constexpr std::string_view kAppObjectSql = "select id_obj from applied_system where id_appl_sstm = :id_serv";

// What differs between document and service tables. Most members are titles that RunText resolves
// through GetSql; from is a piece of SQL, and schema names the parameter table. Both constants
// below are filled by position, so a new member must take the same place in each.
struct KindTexts {
  std::string_view clearContext, headerDefaults, columns, from, hardFilter, hidden, groups, schema;
};
constexpr KindTexts kDocTexts{"clear doc_table_row_dependent",
                              "значение шапочных параметров по умолчанию",
                              "getTableRows ver2",
                              " from object_relation_count orc ",
                              "Получение сложного фильтра по умолчанию для таблиц",
                              "Получение скрытых колонок для таблиц документов",
                              "Получение группировок для таблиц документов",
                              "p"};
constexpr KindTexts kServTexts{"clear serv_table_row_dependent",
                               "значение шапочных параметров по умолчанию V2",
                               "getTableRowsService ver2",
                               " from object_relation_count_service orc ",
                               "Получение сложного фильтра по умолчанию для таблиц сервисов",
                               "Получение скрытых колонок для таблиц сервисов",
                               "Получение группировок для таблиц сервисов",
                               "p_serv"};

// Drops what a failed load left in the buffer, so that the next statement starts clean.
void Reset(dbpg::Conn& conn) {
  conn.SetBuffer({});
  conn.Param.clear();
  conn.Err.reset();
}

// SQL NULL: the empty parameter value is the empty text, which no jsonb argument takes.
dbpg::Param SqlNull() { return dbpg::NudeText{"null"}; }

using Params = std::initializer_list<std::pair<const char*, dbpg::Param>>;

// Loads a statement by its title, binds the parameters and executes it. The error is copied before
// Reset, which clears Err along with the half-filled buffer; without the reset the next statement
// on this connection would start with remains of this one.
global::Status RunText(dbpg::Conn& conn, std::string_view title, const dbpg::SqlContext* ctx, Params params,
                       dbpg::QueryType type = dbpg::QueryType::Select) {
  dbpg::GetSql(conn, title, ctx);
  if (conn.Err) {
    auto err = *conn.Err;
    Reset(conn);
    return err;
  }
  for (const auto& [name, value] : params) conn.SetParam(name, value);
  return conn.Exec(type);
}

global::Status RunSql(dbpg::Conn& conn, std::string_view sql, Params params) {
  conn.Add(sql);
  for (const auto& [name, value] : params) conn.SetParam(name, value);
  return conn.Query();
}

// Row 1, column 1 when the statement answered a row whose first cell is text.
std::optional<std::string> TextCell(const dbpg::Conn& c, int column = 1) {
  // Rows and columns count from 1, so TextCell(m, 3) needs at least three result columns. A cell
  // that is not text gives nullopt, which callers treat as "no setting" and not as a failure.
  if (c.Count < 1 || int(c.Columns.size()) < column) return std::nullopt;
  auto cell = c.Vl(1, column);
  if (!cell || !std::holds_alternative<std::string>(cell->v)) return std::nullopt;
  return std::get<std::string>(cell->v);
}

std::string JsonText(const boost::json::value& v) { return boost::json::serialize(v); }

boost::json::array KeyArray(const std::vector<std::string>& keys) {
  boost::json::array a;
  a.reserve(keys.size());
  for (const auto& k : keys) a.emplace_back(k);
  return a;
}


}  // namespace

V2Engine::V2Engine(std::string_view kind, std::string_view userId, Table& table, bool all, const TableCall& call,
                   ConfigParam cp)
    : userId_(userId), t_(table), all_(all), call_(call), cp_(std::move(cp)) {
  // The kind selects the document or service branch throughout and is also passed to the database
  // as the target type.
  q_.kind = std::string(kind);
  ownerId_ = table.IdObj;
  tableId_ = table.IdPrmt;
  servId_ = global::ToInt64(table.IdObj);
  // A configuration that does not name its parameter is the table's own.
  if (cp_.IdPrmt == 0) cp_.IdPrmt = global::ToInt64(table.IdPrmt);
  // Set before any column is built, because BuildV2Column reads it to choose between raw and
  // formatted numbers.
  q_.pseudoTreeV2 = !cp_.PseudoTreeV2.empty();
}

global::Status V2Engine::Run() {
  auto conns = dbpg::ReadConnections(call_.stop, call_.databaseId, 4);
  if (!conns) return conns.error();
  conns_ = std::move(*conns);
  const KindTexts& k = Doc() ? kDocTexts : kServTexts;
  q_.schema = std::string(k.schema);
  q_.from = std::string(k.from);
  // The base text opens the where clause, so each later condition is appended with a leading
  // "and". For parameter 40 of a document it grows to: where orc.id_prmt = 40 and orc.id_obj_own =
  // :id_obj::uuid.
  q_.base = " where orc.id_prmt = " + std::to_string(cp_.IdPrmt);
  if (auto st = ClearContext(); !st) return st;
  std::vector<V2ColumnRow> rows;
  if (auto st = OwnerSetUp(rows); !st) return st;
  if (!cp_.SelectCondition.empty()) q_.base += " and " + cp_.SelectCondition + " ";
  // Kept apart from the table's own flag, which Counts resets at the end.
  firstRun_ = t_.FirstRun;
  if (firstRun_) {
    if (auto st = FirstRun(); !st) return st;
    // Taken over only on a first run: the table then opens with its columns and groups but no
    // rows.
    manualReload_ = cp_.ManualReload;
  }
  // Built after FirstRun, which may replace the sort by the configured one.
  auto order = V2OrderText(t_.SortBy, t_.SortDesc);
  if (!order) return order.error();
  q_.order = std::move(*order);
  // Keeps the sort key as requested or configured, before the default below is filled in; RowQuery
  // checks this one against the known columns.
  orderKey_ = t_.SortBy;
  if (auto st = ColumnLoop(rows); !st) return st;
  // PseudoTree needs a sort key, so the first column stands in. The order text was already made
  // and still says "order by 2".
  if (t_.SortBy.empty() && !q_.keys.empty()) t_.SortBy = q_.keys.front();
  // True when the engine writes the row query itself; with DynamicFilling the filter text is
  // instead handed to the configured statement. The filter is built after the column loop because
  // it needs the keys and their client types.
  const bool ownQuery = cp_.DynamicFilling.empty();
  if (auto st = BuildV2Filter(q_.filter, q_.keys, t_.Filter, t_.ColumnFilter, t_.ExtendedFilter, q_.types, ownQuery);
      !st)
    return st;
  t_.Rows.SetNullWhenEmpty(true);
  if (manualReload_) {
    if (auto st = ManualReload(); !st) return st;
  } else {
    // Both stay empty when the database function answers no row, and RowQuery then falls back to
    // the plain query.
    std::string head, tail;
    if (auto st = PseudoTree(head, tail); !st) return st;
    if (auto st = RowQuery(head, tail); !st) return st;
  }
  Counts();
  return {};
}

global::Status V2Engine::ClearContext() {
  const KindTexts& k = Doc() ? kDocTexts : kServTexts;
  // The owner is bound under both names, since the document and the service statement are run with
  // one parameter list.
  return RunText(C(kMain), k.clearContext, nullptr,
                 {{"id_pers", userId_}, {"id_prmt", tableId_}, {"uniq", t_.Unique}, {"id_serv", ownerId_},
                  {"id_doc", ownerId_}},
                 dbpg::QueryType::Detect);
}

// Reads the owner's data, applies the header defaults and fills rows from the column query, all on
// the main connection. The steps run in this order because the organisation found first is a
// parameter of the later statements, and the last result has to remain in place for the loop at
// the end.
global::Status V2Engine::OwnerSetUp(std::vector<V2ColumnRow>& rows) {
  auto& m = C(kMain);
  global::Status st;
  if (Doc()) {
    auto obj = GetParamOBJ(ownerId_, m);
    if (obj.error) return *obj.error;
    obj_ = std::move(obj.value);
    // For a document the organisation comes from its object and overwrites what the table brought;
    // a service uses the table's value as it is.
    t_.IdOrg = obj_.id_grown;
    st = RunText(m, kDocTexts.headerDefaults, nullptr,
                 {{"idobj", ownerId_}, {"idprmt", tableId_}, {"userId", userId_}, {"id_grown", t_.IdOrg}},
                 dbpg::QueryType::Detect);
    if (!st) return st;
    st = RunText(m, kDocTexts.columns, nullptr,
                 {{"id_prmt", tableId_},
                  {"userId", userId_},
                  {"idGrown", t_.IdOrg},
                  {"idorg", obj_.systemWide ? std::string(kAllOrganisations) : obj_.id_grown},
                  {"idcls", obj_.id_obj},
                  {"idetap", obj_.id_stage},
                  {"idobj", ownerId_}});
    // Only the placeholder is added here; RowQuery binds :id_obj later, as it does :id_serv and
    // :userid for services.
    q_.base += " and orc.id_obj_own = :id_obj::uuid";
  } else {
    st = RunText(m, kServTexts.headerDefaults, nullptr,
                 {{"id_serv", servId_}, {"idprmt", tableId_}, {"userId", userId_}, {"id_grown", t_.IdOrg}},
                 dbpg::QueryType::Detect);
    if (!st) return st;
    if (st = RunSql(m, kAppObjectSql, {{"id_serv", servId_}}); !st) return st;
    // No matching row leaves the object empty and is not an error; the column query still runs.
    appObject_ = m.Count > 0 ? m.Vls(1, 1) : "";
    st = RunText(m, kServTexts.columns, nullptr,
                 {{"id_prmt", tableId_},
                  {"userId", userId_},
                  {"idorg", t_.IdOrg},
                  {"idObjcls", appObject_},
                  {"idPrmtServ", servId_}});
    q_.base += " and orc.id_serv = :id_serv and orc.id_pers = :userid::uuid";
  }
  // Covers the column query of both branches; its result is read only after this check.
  if (!st) return st;
  rows.reserve(size_t(m.Count));
  // Result rows count from 1, so the loop includes Count itself.
  for (int i = 1; i <= m.Count; ++i) {
    V2ColumnRow r;
    r.tblPrmt = m.Vls(i, "tbl_prmt");
    r.state = m.Vls(i, "state");
    r.config = m.Vls(i, "config");
    r.attrPrmt = m.Vls(i, "attr_prmt");
    r.type = global::ToInt64(m.Vls(i, "id_dct_type"));
    r.idPrmtMain = global::ToInt64(m.Vls(i, "id_prmt_main"));
    r.idPrmt = m.Vls(i, "id_prmt");
    r.name = m.Vls(i, "name");
    r.ind = global::ToInt64(m.Vls(i, "ind"));
    rows.push_back(std::move(r));
  }
  return {};
}

// Loads the user's and the table's stored settings: hard filter, hidden columns, groups and sort.
// A failing statement ends the call, but an absent or undecodable value leaves what the table
// already holds.
global::Status V2Engine::FirstRun() {
  auto& c = C(kCheck);
  const KindTexts& k = Doc() ? kDocTexts : kServTexts;
  global::Status st =
      Doc() ? RunText(c, k.hardFilter, nullptr, {{"userId", userId_}, {"id_cls", obj_.id_cls}, {"id_prmt", cp_.IdPrmt}})
            : RunText(c, k.hardFilter, nullptr,
                      {{"userId", userId_}, {"id_serv", servId_}, {"id_grown", t_.IdOrg}, {"id_prmt", tableId_}});
  if (!st) return st;
  if (auto text = TextCell(c)) {
    auto decoded = global::DecodeJson<HardFilter>(*text);
    if (!decoded.error) t_.HardFilter = std::move(decoded.value);
  }
  st = Doc() ? RunText(c, k.hidden, nullptr, {{"userId", userId_}, {"id_prmt", cp_.IdPrmt}})
             : RunText(c, k.hidden, nullptr, {{"userId", userId_}, {"id_prmt", tableId_}});
  if (!st) return st;
  if (auto text = TextCell(c)) {
    auto decoded = global::DecodeJson<std::vector<std::string>>(*text);
    if (!decoded.error) t_.HiddenFields = std::move(decoded.value);
  }
  if (st = RunText(c, k.groups, nullptr, {{"userId", userId_}, {"id_prmt", cp_.IdPrmt}}); !st) return st;
  if (auto text = TextCell(c)) {
    auto parsed = global::ParseJson(*text);
    if (parsed && parsed->is_array()) {
      t_.Groups = std::move(parsed->as_array());
      // Only a non-empty array counts as stored groups; the flag stops PseudoTree from overwriting
      // them with its own answer.
      groupsFromFirstRun_ = !t_.Groups.empty();
    }
  }
  // Only the first sortV2 element is used: [{"id":"55","order":"desc"}] gives SortBy "55" and
  // SortDesc true, and any other order gives false. Without a sortV2 member no row is answered and
  // the requested sort stays.
  const std::string sortSql = "select config#>>'{sortV2,0,id}', case when config#>>'{sortV2,0,order}' = 'desc' then "
                              "true else false end from " + std::string(k.schema) +
                              " where id_prmt = :id_prmt and config?'sortV2'";
  if (st = RunSql(c, sortSql, {{"id_prmt", cp_.IdPrmt}}); !st) return st;
  if (c.Count > 0) {
    t_.SortBy = c.Vls(1, 1);
    t_.SortDesc = c.Vlb(1, 2);
  }
  return {};
}

global::Status V2Engine::ColumnLoop(const std::vector<V2ColumnRow>& rows) {
  for (const auto& row : rows) {
    // Columns stored in "main" are skipped and get neither a key nor a select entry.
    if (row.tblPrmt == "main") continue;
    if (auto st = Column(row); !st) return st;
  }
  return {};
}

// Prepares the full record of one column and adds it to the query. The record is layered: defaults
// first, then the stored configuration, then the values of the column query, then those of the
// first face.
global::Status V2Engine::Column(const V2ColumnRow& row) {
  ConfigParam rec;
  // Set before the configuration is read, so that the configuration can switch it off.
  rec.MassChange = true;
  rec.State = global::DecodeRecord<StateParam>(row.state).value;
  rec.Readonly = !rec.State.Edit;
  if (auto parsed = global::ParseJson(row.config); parsed) (void)global::ReadRecord(*parsed, rec);
  // Assigned after the configuration is read, so the storage column, table, type and id come from
  // the column query whatever the configuration says.
  rec.SaveTableColumn = row.attrPrmt;
  rec.SaveTable = row.tblPrmt;
  rec.Type = row.type;
  rec.IdPrmt = row.idPrmtMain;
  // Sequence-numbered columns are kept out of mass changes even when the configuration allows
  // them.
  if (rec.Seqnumber || rec.SeqnumberNext) rec.MassChange = false;
  // An invisible column is no error; leaving here also saves the rights lookup and the loads
  // below.
  if (!rec.State.Visible) return {};
  const ConnSource aux(C(kAux));
  rec.StateKDO = Doc() ? GetStateParam(userId_, obj_.id_grown, obj_.id_obj, obj_.id_stage, rec.IdPrmt, aux).value
                       : GetStateParam(userId_, t_.IdOrg, appObject_, kServiceStageId, rec.IdPrmt, aux).value;
  // A visible column without a face is shown with one empty face.
  if (rec.Face.empty()) rec.Face.emplace_back();
  // A reference into rec.Face: growing that vector after this point would leave it dangling, which
  // is why the empty face is added first.
  const ParamFace& face = rec.Face.front();
  if (!face.Style.empty()) rec.Style = face.Style;
  rec.Readonly = face.Readonly;
  rec.DynamicFillingColumns = face.DynamicFillingColumns;
  // Done ahead of both ways of building, so lateral joins are made for dynamic columns too.
  QueryTables(rec);
  if (!face.DynamicFillingColumns.empty()) return DynamicColumns(row, rec);

  std::string body;
  if (row.type == kTypeNumber && !rec.QuerySelect.empty() && face.ValueDynamic.empty()) {
    // The body is loaded on a nested connection, leaving the buffer of the auxiliary one alone.
    auto loader = C(kAux).Nested();
    if (!loader) return loader.error();
    auto loaded = dbpg::LoadBody(*loader, rec.QuerySelect);
    if (!loaded) return loaded.error();
    body = std::move(*loaded);
  }
  const V2ColumnEntry e = BuildV2Column(row, rec, q_, body);
  // A type code that BuildV2Column does not know is left out silently.
  if (!e.build) return {};
  if (e.rowObject) {
    RowObjectMenus(rec);
    // The row-object column decides the state of the whole table, since rights on a row follow
    // this column.
    cp_.State = rec.State;
  }
  rec.Caption = rec.GetColumnNameV2(q_.kind, row.name, ownerId_, userId_, t_.IdOrg, aux);
  // Set before AddV2Column, which stores a copy of the record; later changes to rec would not
  // reach it.
  rec.TypeDynamic = e.clientType;
  AddV2Column(q_, row, rec, e);
  return {};
}

void V2Engine::QueryTables(const ConfigParam& rec) {
  for (const auto& [name, qt] : rec.QueryTable) {
    // Several columns may name the same query table; it is joined once, as a repeated alias would
    // be an SQL error.
    if (q_.joinedTables.contains(name)) continue;
    dbpg::SqlContext ctx;
    ctx.UserId = userId_;
    auto& aux = C(kAux);
    dbpg::GetSql(aux, qt.Query, &ctx);
    // The statement is only loaded, not run: its text is copied out, then the buffer is emptied
    // for the next use of the connection.
    std::string text = aux.Err ? std::string() : aux.Sql();
    Reset(aux);
    if (qt.Join != "left join lateral") continue;
    // "on true" keeps a table row even when its lateral query finds nothing.
    q_.from += "\nleft join lateral (" + text + ") " + name + " on true";
    q_.joinedTables.insert(name);
  }
}

// Runs the face's statement and makes one column of each row it answers. These columns enter the
// record map, the types and the key list but not the select text, as AddV2Column is not called for
// them.
global::Status V2Engine::DynamicColumns(const V2ColumnRow& row, ConfigParam& rec) {
  dbpg::SqlContext ctx;
  ctx.UserId = userId_;
  ctx.IdGrown = t_.IdOrg;
  ctx.IdPrmt = rec.IdPrmt;
  if (Doc())
    ctx.IdObj = ownerId_;
  else
    ctx.IdServ = servId_;
  auto& aux = C(kAux);
  // The user is bound in two spellings, so a configured statement may use either.
  global::Status st =
      Doc() ? RunText(aux, rec.DynamicFillingColumns, &ctx,
                      {{"id_obj", ownerId_}, {"userid", userId_}, {"userId", userId_}, {"id_prmt", rec.IdPrmt},
                       {"idorg", t_.IdOrg}, {"id_grown", t_.IdOrg}})
            : RunText(aux, rec.DynamicFillingColumns, &ctx,
                      {{"id_serv", servId_}, {"userid", userId_}, {"userId", userId_}, {"id_prmt", rec.IdPrmt},
                       {"idorg", t_.IdOrg}, {"id_grown", t_.IdOrg}, {"idservobj", appObject_}});
  // A document passes the database error on as it is; a service replaces it with a general text.
  if (!st) return Doc() ? st : global::Status(global::Error(std::string(kServiceDbError)));
  // The typ and cls columns are optional: without typ each column is text, and without cls the
  // class from the configuration stays.
  const bool typed = aux.ColumnsIndex.contains("typ");
  const bool classed = aux.ColumnsIndex.contains("cls");
  for (int i = 1; i <= aux.Count; ++i) {
    rec.Caption = aux.Vls(i, "namecolumn");
    rec.TypeDynamic = typed ? aux.Vls(i, "typ") : "text";
    if (classed) rec.Class = aux.Vls(i, "cls");
    // Column 12 with an answered id_prmt of 5 gets the key 12_5, which keeps it apart from
    // ordinary columns, whose key is the bare id.
    const std::string key = row.idPrmt + "_" + aux.Vls(i, "id_prmt");
    q_.columns.insert_or_assign(key, rec);
    q_.types.insert_or_assign(key, rec.TypeDynamic);
    q_.keys.push_back(key);
  }
  return {};
}

// Collects the add-button and row menus. An entry without a check is taken as it is; one whose
// check fails or answers anything but true is left out without an error.
void V2Engine::RowObjectMenus(const ConfigParam& rec) {
  for (const auto& m : rec.ButtonAddMenu) {
    if (!m.Check.empty() && !Check(C(kCheck), m.Check, false, "", {})) continue;
    t_.ButtonAddMenu.push_back(m);
  }
  for (const auto& m : rec.RowMenu) {
    if (!m.Check.empty()) {
      // The menu id goes along with a row menu check, so one database function can decide for
      // several entries.
      boost::json::object dop;
      dop["contextmenu"] = m.Id;
      if (!Check(C(kCheck), m.Check, false, ", 'dopparam', :dopparam", {{"dopparam", dbpg::Param(std::move(dop))}})) continue;
    }
    MenuDoc d;
    d.Id = m.Id;
    d.Title = m.Title;
    d.Type = m.Type;
    t_.RowMenu.push_back(std::move(d));
  }
}

// A menu check of the table: "select <fn>(jsonparamsave_build(jsonb_build_object(...)))" on the
// check connection; true only when it runs and answers the flag true.
bool V2Engine::Check(dbpg::Conn& c, std::string_view fn, bool servForm, std::string_view extraKeys,
                     const dbpg::ParamMap& extra) {
  // Err is cleared before and after, so neither an older error nor a failed check reaches the next
  // statement on this connection.
  c.Err.reset();
  // The function name is written into the text, while the values are bound. extraKeys is spliced
  // in after the last pair and therefore has to start with a comma, as in ", 'dopparam',
  // :dopparam".
  c.Add("select " + std::string(fn) + "(jsonparamsave_build(jsonb_build_object('" +
        std::string(servForm ? "idprmtserv" : "idobj") + "', :idObj, 'idgrown', :idGrown, 'userid', :userId, "
        "'idprmt', :idPrmt" +
        std::string(extraKeys) + ")))");
  c.SetParam("idObj", ownerId_);
  c.SetParam("idGrown", t_.IdOrg);
  c.SetParam("userId", userId_);
  c.SetParam("idPrmt", tableId_);
  for (const auto& [name, value] : extra) c.SetParam(name, value);
  const bool ok = c.Query() && c.Count > 0 && c.Vlb(1, 1);
  c.Err.reset();
  return ok;
}

// Runs a query that answers no rows but has the table's columns. The page function is not called
// on this path, so default groups are asked for here when FirstRun found none.
global::Status V2Engine::ManualReload() {
  rowQuery_ = V2EmptyRowQuery(q_.keys);
  if (t_.Groups.empty()) {
    auto& m = C(kMain);
    auto st = RunSql(m, kDefaultGroupsSql,
                     {{"userid", userId_}, {"idobj", ownerId_}, {"targettype", q_.kind}, {"idprmt", cp_.IdPrmt},
                      {"jscolumns", JsonText(KeyArray(q_.keys))}});
    if (!st) return st;
    if (auto text = TextCell(m)) {
      auto parsed = global::ParseJson(*text);
      if (parsed && parsed->is_array()) t_.Groups = std::move(parsed->as_array());
    }
  }
  auto& r = C(kRows);
  r.Add(rowQuery_);
  if (auto st = r.Query(); !st) return st;
  ran_ = true;
  return {};
}

// Asks the database for the page, grouping, sort and shown columns. head and tail receive the text
// that RowQuery puts around the engine's select.
global::Status V2Engine::PseudoTree(std::string& head, std::string& tail) {
  boost::json::object sort;
  // The flag means descending: sorting by column 55 downwards is sent as [{"55":true}].
  sort[t_.SortBy] = t_.SortDesc;
  boost::json::object types;
  for (const auto& [key, type] : q_.types) types[key] = type;
  boost::json::array hidden;
  // An absent list is sent as SQL NULL further down and a present but empty one as [], so the
  // database can tell the two apart.
  if (t_.HiddenFields)
    for (const auto& h : *t_.HiddenFields) hidden.emplace_back(h);
  auto& m = C(kMain);
  auto st = RunSql(m, kPseudoTreeSql,
                   {{"userid", userId_},
                    {"idobj", ownerId_},
                    {"targettype", q_.kind},
                    {"currentpage", all_ ? int64_t{0} : t_.CurrentPage},
                    {"perpage", t_.PerPage},
                    {"idprmt", cp_.IdPrmt},
                    {"jscolumns", JsonText(KeyArray(q_.keys))},
                    {"jssort", JsonText(boost::json::array{sort})},
                    {"jstypecolumn", JsonText(types)},
                    {"jsgroups", t_.Groups.empty() ? SqlNull() : dbpg::Param(JsonText(t_.Groups))},
                    {"hiddencolumns", t_.HiddenFields ? dbpg::Param(JsonText(hidden)) : SqlNull()}});
  if (!st) return st;
  // No answer is accepted: head, tail, groups and keys stay as they are.
  if (m.Count < 1) return {};
  head = m.Vls(1, 1);
  tail = m.Vls(1, 2);
  // Groups stored for the user win on the first run; in every other case the answer replaces the
  // table's groups.
  if (!(firstRun_ && groupsFromFirstRun_)) {
    if (auto text = TextCell(m, 3)) {
      auto parsed = global::ParseJson(*text);
      if (parsed && parsed->is_array()) t_.Groups = std::move(parsed->as_array());
    }
  }
  // The answer may drop or reorder keys. The column records stay complete, so look-ups by the old
  // keys still work.
  if (auto text = TextCell(m, 4)) {
    auto keys = global::DecodeJson<std::vector<std::string>>(*text);
    if (!keys.error) q_.keys = std::move(keys.value);
  }
  return {};
}

// Puts the row statement together, binds its parameters and runs it on the rows connection. The
// text comes from the configured DynamicFilling when there is one, and from the engine's own parts
// otherwise.
global::Status V2Engine::RowQuery(const std::string& head, const std::string& tail) {
  auto& r = C(kRows);
  if (!cp_.DynamicFilling.empty()) {
    dbpg::SqlContext ctx;
    ctx.IdObj = ownerId_;
    ctx.IdPrmt = cp_.IdPrmt;
    ctx.TypePrmt = cp_.Type;
    ctx.IdGrown = t_.IdOrg;
    ctx.UserId = userId_;
    // A configured statement places the filter and the page text itself, so they are handed over
    // as pieces and not joined on here.
    ctx.Where = q_.filter.text;
    ctx.IdServ = servId_;
    ctx.PseudoTreeHead = head;
    ctx.PseudoTreeTail = tail;
    dbpg::GetSql(r, cp_.DynamicFilling, &ctx);
    if (r.Err) {
      auto err = *r.Err;
      Reset(r);
      return err;
    }
    // GetSql has already put the text into the buffer, so it is only copied; the engine's own text
    // still has to be added.
    rowQuery_ = r.Sql();
  } else {
    // The engine's own order text names only a column it knows.
    if (head.empty() && !orderKey_.empty() && !q_.columns.contains(orderKey_))
      return global::Error("неизвестная колонка таблицы: " + orderKey_);
    rowQuery_ = head.empty() ? V2PlainRowQuery(q_) : V2HeadRowQuery(q_, head, tail);
    r.Add(rowQuery_);
  }
  // Bound for both sources of the statement; the owner goes under id_serv and id_obj alike, so
  // either kind's base condition finds its placeholder.
  r.SetParam("userid", userId_);
  r.SetParam("userId", userId_);
  r.SetParam("id_prmt", tableId_);
  r.SetParam("id_serv", ownerId_);
  r.SetParam("id_obj", ownerId_);
  r.SetParam("id_grown", t_.IdOrg);
  r.SetParam("whereDynamicQuery", WhereDynamicQuery());
  for (const auto& [name, value] : q_.filter.params) r.SetParam(name, value);
  // The prefix keeps names chosen by the caller from overwriting the parameters bound above:
  // "year" is reached as :ap_year, and a caller's "userid" becomes :ap_userid.
  for (const auto& [name, value] : t_.AutonomousParams) r.SetParam("ap_" + std::string(name), dbpg::JsonParam(value));
  if (auto st = r.Query(); !st) return st;
  ran_ = true;
  return {};
}

// Packs the request's filters into one JSON object for configured statements. All five members are
// present; the unset ones are null, apart from Filter, which is copied as it is.
boost::json::object V2Engine::WhereDynamicQuery() const {
  boost::json::object o;
  // operator[] inserts a null member and returns a reference to it. A later insertion may move the
  // object's storage, so each reference is used up before the next member is created.
  auto& cf = o["ColumnFilter"];
  if (!t_.ColumnFilter.empty()) {
    boost::json::object m;
    for (const auto& [k, v] : t_.ColumnFilter) m[k] = v;
    cf = std::move(m);
  }
  auto& ef = o["ExtendedFilter"];
  if (!t_.ExtendedFilter.empty()) {
    std::string text;
    if (global::JsonKind<ExtendedFilter>::Write(text, t_.ExtendedFilter))
      if (auto parsed = global::ParseJson(text)) ef = std::move(*parsed);
  }
  o["Filter"] = t_.Filter;
  auto& hf = o["HiddenFields"];
  if (t_.HiddenFields) {
    boost::json::array a;
    for (const auto& h : *t_.HiddenFields) a.emplace_back(h);
    hf = std::move(a);
  }
  auto& tc = o["TypeColumns"];
  if (!q_.types.empty()) {
    boost::json::object m;
    for (const auto& [k, v] : q_.types) m[k] = v;
    tc = std::move(m);
  }
  return o;
}

// Takes the totals from the tableinfo column of the first row, the same for the whole result. Both
// are zeroed first, so an empty page, a manual reload or a query without that column reports zero
// and not the numbers of an earlier call.
void V2Engine::Counts() {
  t_.FirstRun = false;
  t_.TotalRows = 0;
  t_.TotalGroups = 0;
  const auto& r = C(kRows);
  if (!ran_ || r.Count < 1 || !r.ColumnsIndex.contains("tableinfo")) return;
  auto info = global::ParseJson(r.Vls(1, "tableinfo"));
  if (!info || !info->is_object()) return;
  const auto& o = info->as_object();
  // The total is accepted only as a JSON string and stays 0 otherwise.
  if (const auto* all = o.if_contains("countStrAll"); all && all->is_string())
    t_.TotalRows = global::ToInt64(std::string(all->as_string()));
  // With countStrAll "120" and countStr 100, the table has 120 rows, 20 of them group rows.
  if (const auto* groups = o.if_contains("countStr"); groups && !groups->is_null())
    // Clamped: a tableinfo without countStrAll would give a negative count of group rows.
    t_.TotalGroups = std::max<int64_t>(0, t_.TotalRows - global::ToInt(V2MemberText(*groups)));
}

}  // namespace tarvik::common
