/*
 * Builds and runs the SQL that reads the rows of a document's table, then converts the result into
 * the table or streams it out in windows. Prepare gathers the object, the configurations and the
 * column rows, lets the column loop fill the shared build state and assembles the statement from
 * it. A page or the whole statement then runs, and Fill turns the result into fields, header, mode
 * and rows; Stream does the running and converting in one pass, without header and mode. An engine
 * serves one call, and a table without column rows runs no final statement.
 */
#include "internal/server/doc/v1_engine.h"

#include "internal/server/common/page_window.h"
#include "internal/server/dbpg/read_work.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/param_config.h"
#include "internal/server/doc/predicates.h"
#include "internal/server/doc/v1_result.h"
#include "pkg/global/json.h"
#include "pkg/global/json_record.h"
#include "pkg/global/convert.h"

namespace tarvik::doc {
namespace {

// The organisation that stands for every organisation of a system-wide class.
constexpr std::string_view kAllOrganisations = "b8eaab30-0ba9-4fb4-99d8-2284eb9816d3";

// The coalesce covers a class whose structure has no such entry or no mode in it; a class that is
// not found gives no row at all.
constexpr std::string_view kTableModeSql =
    "select coalesce((pglobal.jsonb_search_object_by_key_and_value(struct, 'id', ':id_prmt')->>'mode')::int, 0) "
    "from c where id_cls = :id_cls";
// The literal id here is that of kAllOrganisations, so the two must change together.
constexpr std::string_view kNonEditableSql =
    "select coalesce(not (pglobal.dostup_get_param(:userId::uuid,  case when pkls.get_system_wide(:id_kls) then "
    "'b8eaab30-0ba9-4fb4-99d8-2284eb9816d3'::uuid else :IdGrown::uuid end, :IdCls, :CurrentStage, "
    ":idprmt)->>'edit')::bool,false)";
constexpr std::string_view kHeaderDefaultsTitle = "значение шапочных параметров по умолчанию";
constexpr std::string_view kColumnRowsTitle = "getTableRows";
constexpr std::string_view kHeaderSql = "select pglobal.multi_level_header_4(:idprmt, :jscolumn, :idgrown, :userid)";
constexpr std::string_view kOneClassTitle = "getlistdoc one class";
// Rows without an id_obj_mem pass without the access function being asked. The text opens with
// "and", so it has to follow an existing condition.
constexpr std::string_view kOrgCheck =
    " and (orc.id_obj_mem is null or pobj.is_access_org(:userId::uuid, orc.id_obj_mem, orc.id_prmt, :id_grown::uuid)) ";

// Loads a named text (with a context when given) on conn, binds params and runs it as a query.
global::Status RunText(dbpg::Conn& conn, std::string_view title, const dbpg::SqlContext* ctx,
                       std::initializer_list<std::pair<const char*, dbpg::Param>> params) {
  dbpg::GetSql(conn, title, ctx);
  for (const auto& [name, value] : params) conn.SetParam(name, value);
  return conn.Exec(dbpg::QueryType::Select);
}

}  // namespace

// Takes over the ids and runs no query. The fields of ids.obj stay unset until SetUp has read the
// object.
V1Engine::V1Engine(std::string_view userId, const TableOwner& owner, common::Table& table,
                   std::string_view extraWhere, const TableRequest& request)
    : owner_(owner), t_(table), extraWhere_(extraWhere), request_(request) {
  b_.ids.userId = std::string(userId);
  b_.ids.docId = owner.docId;
  b_.ids.tableId = owner.tableId;
  b_.ids.rowId = owner.rowId;
  b_.ids.idOrg = table.IdOrg;
}

// Without column rows this succeeds with ran_ still false, which makes the Fill that follows do
// nothing.
global::Status V1Engine::Run(bool all) {
  if (auto st = Prepare(); !st) return st;
  if (rows_.empty()) return {};
  const auto window = common::WindowOf(t_);
  // Paging needs a paged form of the statement, a valid page and page size, and a bounded window.
  // An end of INT64_MAX would give no useful limit, so the whole statement runs instead.
  paged_ = !all && !statement_.pagedSql.empty() && t_.CurrentPage >= 1 && t_.PerPage >= 1 &&
           window.end < INT64_MAX;
  if (!paged_) return RunStatement();
  // A window from 40 to 60 asks for 20 rows after skipping 40.
  const int64_t limit = window.end - window.start;
  if (auto st = RunPage(window.start, limit); !st) return st;
  // A page past the end is the first page, as the whole result would show it.
  if (B().Count == 0 && window.start > 0) return RunPage(0, limit);
  return {};
}

// Needs statement_.pagedSql, which Run has checked. It may run twice in one call, so the statement
// and its parameters are added afresh each time.
global::Status V1Engine::RunPage(int64_t offset, int64_t limit) {
  auto& final = B();
  AddStatement(final, true);
  final.SetParam("__page_limit", limit);
  final.SetParam("__page_offset", offset);
  if (auto st = final.Query(); !st) return st;
  ran_ = true;
  return {};
}

// The order of steps matters: each one reads what earlier ones left in b_. The steps before the
// loop set the flags that the column cases consult, and those after it work on the lists the cases
// filled.
global::Status V1Engine::Prepare() {
  auto conns = dbpg::ReadConnections(request_.stop, request_.databaseId, 3);
  if (!conns) return conns.error();
  conns_ = std::move(*conns);
  if (auto st = SetUp(); !st) return st;
  if (rows_.empty()) return {};
  EditableColumns();
  // Must be set before the loop, because the cases add to the pseudo-tree lists only under this
  // flag.
  b_.q.pseudoTree = !b_.stored.PseudoTree.empty();
  // Kept as a member, not a local, since building the fields and converting the rows use it again
  // after the statement has run.
  lookups_ = V1DbLookups(C(), b_.ids, request_.stop);
  if (auto st = RunColumnLoop(rows_, b_, t_, *lookups_); !st) return st;
  if (auto st = TableDynamicColumns(); !st) return st;
  std::string order = OrderText(b_, t_);
  V1StatementInputs in;
  // With limit0 the row-span query is spared, and the statement is assembled with empty spans.
  if (!b_.q.limit0) {
    CompleteOrderList(b_);
    if (auto st = RowSpans(in.spans); !st) return st;
  }
  // A callback, so the lookup happens only if the assembly asks for it.
  in.paramDoc = [this] { return lookups_->ParamDoc(); };
  auto statement = AssembleStatement(b_, t_, std::move(order), in);
  if (!statement) return statement.error();
  statement_ = std::move(*statement);
  return {};
}

// Puts one of three texts on the connection: the paged form, the configuration's own
// dynamic-filling text loaded by its title, or the assembled statement. The same parameters are
// then bound to whichever was chosen.
void V1Engine::AddStatement(dbpg::Conn& final, bool page) const {
  if (page)
    final.Add(statement_.pagedSql);
  else if (!statement_.dynamicFilling.empty())
    dbpg::GetSql(final, statement_.dynamicFilling, &statement_.ctx);
  else
    final.Add(statement_.sql);
  for (const auto& [name, value] : statement_.params) final.SetParam(name, value);
}

global::Status V1Engine::Stream(const std::function<global::Status(const common::Table&)>& begin,
                                const ValuesOut& values) {
  if (auto st = Prepare(); !st) return st;
  // The caller still gets its begin call, with the table as it stands, when there are no columns.
  if (rows_.empty()) return begin(t_);
  if (!statement_.dynamicFilling.empty()) {
    // A dynamic-filling text is the configuration's own and may hold several statements, which
    // the row-by-row protocol refuses: it runs as for a page, its rows converted from the result.
    if (auto ran = RunStatement(); !ran) return ran;
    auto result = ResultOf(B());
    // The fields are built before begin is called, so the caller sees the table's columns before
    // its first row.
    const V1Fields whole = BuildFields(*result, b_, t_, *lookups_);
    if (auto began = begin(t_); !began) return began;
    return ConvertRows(*result, whole, b_, true, t_, *lookups_, &values);
  }
  auto& final = B();
  AddStatement(final);
  std::vector<std::string> names;
  std::vector<dbpg::Row> window;
  std::optional<V1Fields> fields;
  global::Status failed;
  // Converts the rows gathered so far. The first call also builds the fields and calls begin;
  // later windows reuse those fields, so begin is called once however many windows come.
  auto convert = [&]() -> global::Status {
    auto result = ResultOf(names, std::move(window));
    // A moved-from vector has no promised content; clearing it makes it surely empty for the next
    // window.
    window.clear();
    if (!fields) {
      fields = BuildFields(*result, b_, t_, *lookups_);
      if (auto st = begin(t_); !st) return st;
    }
    return ConvertRows(*result, *fields, b_, true, t_, *lookups_, &values);
  };
  // Rows are gathered until a window is full and converted while the query is still being read, so
  // at most kStreamWindow rows are held here at a time.
  auto st = final.ExecSingle(dbpg::QueryType::Select, [&](const dbpg::RowView& r) {
    if (!failed.ok()) return;  // the rest of the rows are read and dropped
    if (names.empty())
      for (const auto& c : final.Columns) names.push_back(c.name);
    dbpg::Row row;
    row.Vl.reserve(size_t(r.Size()));
    for (int k = 0; k < r.Size(); ++k) row.Vl.push_back(r.Vl(k));
    window.push_back(std::move(row));
    if (window.size() == kStreamWindow) failed = convert();
  });
  if (!st) return st;
  if (!failed.ok()) return failed;
  ran_ = true;
  // With no rows the callback never ran, so the column names are taken here instead.
  if (names.empty())
    for (const auto& c : final.Columns) names.push_back(c.name);
  // Converts the last, partly filled window. With no rows at all, fields is still unset and one
  // empty conversion is made so that begin is called; when the rows ended exactly on a full
  // window, nothing is left to do.
  if (!window.empty() || !fields) return convert();
  return {};
}

// Fills ids.obj, the stored configuration, the starting mode, the non-editable flag, the column
// rows and the row condition. The object is read first because the later queries bind its class,
// organisation and stage.
global::Status V1Engine::SetUp() {
  auto obj = GetParamOBJ(b_.ids.docId, A());
  if (obj.error) return *obj.error;
  b_.ids.obj = std::move(obj.value);
  const auto& o = b_.ids.obj;
  auto stored = GetParamCP(b_.ids.tableId, A());
  if (stored.error) return *stored.error;
  b_.stored = std::move(stored.value);

  A().Add(kTableModeSql);
  A().SetParam("id_prmt", b_.ids.tableId);
  A().SetParam("id_cls", o.id_cls);
  if (auto st = A().Query(); !st) return st;
  // A starting value: the method Mode restricts it once the table's own configuration is known.
  t_.Mode = A().Vli64(1, 1);

  A().Add(kNonEditableSql);
  A().SetParam("userId", b_.ids.userId);
  A().SetParam("id_kls", o.id_cls);
  A().SetParam("IdGrown", o.id_grown);
  // The placeholder names mislead: "id_kls" takes the class id, while "IdCls" takes id_obj, the
  // same value that "idcls" gets when the column rows are read.
  A().SetParam("IdCls", o.id_obj);
  A().SetParam("CurrentStage", o.id_stage);
  A().SetParam("idprmt", b_.ids.tableId);
  if (auto st = A().Query(); !st) return st;
  b_.q.nonEditable = A().Vlb(1, 1);

  dbpg::GetSql(A(), kHeaderDefaultsTitle);
  A().SetParam("idobj", b_.ids.docId);
  A().SetParam("idprmt", b_.ids.tableId);
  A().SetParam("userId", b_.ids.userId);
  A().SetParam("id_grown", o.id_grown);
  // The result is not read here; what counts is that the text ran without an error.
  if (auto st = A().Exec(); !st) return st;

  if (auto st = ReadColumnRows(); !st) return st;

  auto& where = b_.q.where;
  where = " where orc.id_obj_own = :id_obj and orc.id_prmt = :id_prmt ";
  // The optional conditions bring their own "and", but extraWhere_ is appended as it comes, so a
  // caller that passes one must begin it with "and".
  if (b_.stored.Orgcheck) where += kOrgCheck;
  if (!b_.stored.SelectCondition.empty()) where += " and " + b_.stored.SelectCondition + " ";
  where += extraWhere_;
  return {};
}

global::Status V1Engine::ReadColumnRows() {
  const auto& o = b_.ids.obj;
  // For a system-wide class the organisation is replaced by the one that stands for all, while
  // "idGrown" still gets the object's own.
  auto st = RunText(A(), kColumnRowsTitle, nullptr,
                    {{"id_prmt", b_.ids.tableId},
                     {"userId", b_.ids.userId},
                     {"idGrown", o.id_grown},
                     {"idorg", o.systemWide ? std::string(kAllOrganisations) : o.id_grown},
                     {"idcls", o.id_obj},
                     {"idetap", o.id_stage},
                     {"idobj", b_.ids.docId}});
  if (!st) return st;
  const auto& a = A();
  rows_.reserve(size_t(a.Count));
  // Result rows are numbered from 1, and the cells are read by column name, so the order of the
  // text's columns does not matter.
  for (int i = 1; i <= a.Count; ++i) {
    ColumnRow r;
    r.name = a.Vls(i, "name");
    r.idPrmt = a.Vls(i, "id_prmt");
    r.attrPrmt = a.Vls(i, "attr_prmt");
    r.tblPrmt = a.Vls(i, "tbl_prmt");
    r.type = a.Vli64(i, "id_dct_type");
    r.config = a.Vls(i, "config");
    r.state = a.Vls(i, "state");
    r.ord = a.Vls(i, "ord");
    r.pVisible = a.Vlb(i, "p_visible");
    rows_.push_back(std::move(r));
  }
  return {};
}

void V1Engine::EditableColumns() {
  if (b_.stored.EditTableColumns.empty()) return;
  const dbpg::SqlContext empty;
  // The text comes from the configuration, so the user and organisation are bound under both
  // spellings and it may use either.
  auto st = RunText(C(), b_.stored.EditTableColumns, &empty,
                    {{"userid", b_.ids.userId},
                     {"userId", b_.ids.userId},
                     {"id_grown", b_.ids.obj.id_grown},
                     {"idgrown", b_.ids.obj.id_grown},
                     {"id_obj", b_.ids.docId},
                     {"id_prmt", b_.ids.tableId}});
  // A failure is not passed on: editColumnsRan stays false and the faces' own read-only states
  // decide alone.
  if (!st) return;
  t_.EditTableColumns = global::ToBool(C().Vls(1, 1));
  b_.editColumnsRan = true;
}

global::Status V1Engine::TableDynamicColumns() {
  const auto& stored = b_.stored;
  // Both texts must be configured; dynamic columns without a dynamic filling are ignored.
  if (stored.DynamicFilling.empty() || stored.DynamicFillingColumns.empty()) return {};
  dbpg::SqlContext ctx;
  ctx.IdObj = b_.ids.docId;
  ctx.IdPrmt = b_.ids.tableId;
  ctx.IdGrown = b_.ids.obj.id_grown;
  auto st = RunText(A(), stored.DynamicFillingColumns, &ctx,
                    {{"userId", b_.ids.userId},
                     {"id_prmt", b_.ids.tableId},
                     {"id_obj", b_.ids.docId},
                     {"id_grown", b_.ids.obj.id_grown}});
  if (!st) return st;
  std::vector<std::string> names;
  // The names are copied out before the next text runs on the same connection.
  for (int i = 1; i <= A().Count; ++i) names.push_back(A().Vls(i, 1));
  ApplyTableDynamicColumns(b_.q, names);

  if (stored.DynamicFillingConfigParam.empty()) return {};
  st = RunText(A(), stored.DynamicFillingConfigParam, &ctx,
               {{"userId", b_.ids.userId}, {"id_prmt", b_.ids.tableId}, {"id_obj", b_.ids.docId}});
  if (!st) return st;
  std::vector<DynamicConfigRow> rows;
  // The second column, the type number, is optional. A row with the type 7 becomes {text, 7,
  // true}; without that column the row is {text, 0, false}, so a missing type can be told from a
  // type of 0.
  const bool typed = A().Columns.size() > 1;
  for (int i = 1; i <= A().Count; ++i) rows.push_back({A().Vls(i, 1), typed ? A().Vli64(i, 2) : 0, typed});
  const auto& o = b_.ids.obj;
  ApplyDynamicConfigRows(b_, rows, [&](int64_t number) {
    return GetStateParam(b_.ids.userId, o.id_grown, o.id_obj, o.id_stage, number, C()).value;
  });
  return {};
}

global::Status V1Engine::RowSpans(std::vector<RowSpanRow>& out) {
  A().Add(RowSpanQuery(b_));
  for (auto& [name, value] : RowSpanParams(b_)) A().SetParam(name, value);
  if (auto st = A().Query(); !st) return st;
  const auto& a = A();
  // The cells are read by position, so the select list of RowSpanQuery and the field order of
  // RowSpanRow must change together.
  for (int i = 1; i <= a.Count; ++i) out.push_back({a.Vls(i, 1), a.Vls(i, 2), a.Vlb(i, 3), a.Vls(i, 4), a.Vls(i, 5)});
  return {};
}

global::Status V1Engine::RunStatement() {
  auto& final = B();
  AddStatement(final);
  if (auto st = final.Query(); !st) return st;
  // Set only after success, since Fill takes it as the sign that there is a result to read.
  ran_ = true;
  return {};
}

// The fields come first because Header needs both the header ids and t_.Fields. A failure in
// Header leaves the page, the mode and the rows undone.
global::Status V1Engine::Fill(bool all) {
  if (!ran_) return {};
  // A page's result holds only the page's rows, all of them shown, and the count of the whole
  // result in a last column; the whole-table totals of its first row are those of any row.
  const auto& final = B();
  auto result = ResultOf(final, paged_ ? 1 : 0);
  const V1Fields fields = BuildFields(*result, b_, t_, *lookups_);
  if (auto st = Header(fields.headerIds); !st) return st;
  // For a page of 20 rows out of 137, the last column of row 1 says 137, and that is what
  // StartPage must get. An empty page has no row to read the count from and gives 0.
  const size_t rows = !paged_ ? result->Count() : final.Count == 0 ? 0 : size_t(final.Vli64(1, int(final.Columns.size())));
  StartPage(t_, rows);
  Mode();
  // A page's result has already been cut by the database, so its rows are all converted; applying
  // the window again would skip rows.
  return ConvertRows(*result, fields, b_, all || paged_, t_, *lookups_);
}

global::Status V1Engine::Header(const std::vector<std::string>& headerIds) {
  boost::json::array ids;
  for (const auto& id : headerIds) ids.emplace_back(id);
  A().Add(kHeaderSql);
  A().SetParam("idprmt", b_.tableConfig.IdPrmt);
  A().SetParam("jscolumn", global::ToJson(ids).value());
  A().SetParam("idgrown", b_.ids.obj.id_grown);
  A().SetParam("userid", b_.ids.userId);
  if (auto st = A().Query(); !st) return st;
  // The configured composition is the fallback. It gives way only to a query result that is text
  // and parses as a JSON array.
  std::vector<boost::json::array> composition = b_.tableConfig.Composition;
  if (A().Count > 0) {
    auto cell = A().Vl(1, 1);
    const auto* text = cell ? std::get_if<std::string>(&cell->v) : nullptr;
    if (text) {
      auto parsed = global::ParseJson(*text);
      if (parsed && parsed->is_array()) composition = global::DecodeJson<std::vector<boost::json::array>>(*text).value;
    }
  }
  common::TableComposition header;
  header.rows = std::move(composition);
  // The fields are added to a local header in table order, and t_ takes it over at the end, so a
  // field that fails leaves the table's composition as it was.
  header.StartFields();
  for (const auto& f : t_.Fields)
    if (auto st = header.AddField(f); !st) return st;
  t_.Composition = std::move(header);
  return {};
}

// Starts from the mode SetUp read and restricts it step by step. Once it is -1, the remaining
// checks are skipped and it stays -1.
void V1Engine::Mode() {
  const auto& tc = b_.tableConfig;
  const auto& o = b_.ids.obj;
  int64_t mode = t_.Mode;
  if (tc.Bind == -1 || (o.execution && tc.ExecutionNoTableChange) || !tc.State.Edit) mode = -1;
  dbpg::SqlContext x;
  x.IdObj = b_.ids.docId;
  x.IdPrmt = b_.ids.tableId;
  x.IdGrown = o.id_grown;
  x.UserId = b_.ids.userId;
  // A user who may not add but may delete gets mode 4, one who may do neither gets -1. A table in
  // mode 3 that becomes 4 here also skips the class check below.
  if (mode != -1 && tc.Add && !GetAdd(x, C()).value) mode = GetDelTable(x, C()).value ? 4 : -1;
  if (mode == 3) {
    if (tc.IdClsRoot.empty()) {
      mode = -1;
    } else {
      const dbpg::SqlContext empty;
      auto st = RunText(C(), kOneClassTitle, &empty, {{"userid", b_.ids.userId}, {"id_cls", tc.IdClsRoot.front()}});
      // A failed query, no row and the answer "-1" are all treated alike: mode 3 is given up.
      if (!st || C().Count == 0 || C().Vls(1, 1) == "-1") mode = -1;
    }
  }
  // The configured text has the last word, except over -1. If it fails the mode stays; if it
  // succeeds with no rows the mode becomes 0.
  if (mode != -1 && !b_.stored.Changemode.empty()) {
    auto st = RunText(C(), b_.stored.Changemode, nullptr,
                      {{"userid", b_.ids.userId}, {"mode", mode}, {"id_grown", o.id_grown}, {"id_obj", b_.ids.docId}});
    if (st) mode = C().Count > 0 ? global::ToInt64(C().Vls(1, 1)) : 0;
  }
  t_.Mode = mode;
}

global::Status GetTableRows(std::string_view userId, const TableOwner& owner, common::Table& table,
                            std::string_view extraWhere, bool all, const TableRequest& request) {
  // The flag all goes to both steps: in Run it rules out paging, in Fill it has the rows converted
  // without a page window.
  V1Engine engine(userId, owner, table, extraWhere, request);
  if (auto st = engine.Run(all); !st) return st;
  return engine.Fill(all);
}

global::Status StreamTableRows(std::string_view userId, const TableOwner& owner, common::Table& table,
                               const std::function<global::Status(const common::Table&)>& begin,
                               const ValuesOut& values, const TableRequest& request) {
  // Streaming takes no extra row condition and does not page: the whole result goes through begin
  // and values.
  V1Engine engine(userId, owner, table, "", request);
  return engine.Stream(begin, values);
}

}  // namespace tarvik::doc
