// POST "/exec-query" and "/copy-debug-query": running a console text in a transaction that is
// always rolled back, and the expanded text itself.
#include "internal/server/api/v2/adm/console.h"

#include <chrono>
#include <memory>

#include "internal/server/api/v2/adm/adm.h"
#include "internal/server/api/v2/adm/page_keeper.h"
#include "internal/server/api/v2/adm/search.h"
#include "internal/server/api/v2/adm/set_lines.h"
#include "internal/server/api/v2/adm/steps.h"
#include "internal/server/dbpg/cell_json.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/dbpg/render.h"
#include "internal/server/models/console.h"
#include "internal/server/response/response.h"

namespace tarvik::api::adm {
namespace {

constexpr std::string_view kExpansionFailed = "Возникла ошибка при получении таблицы результатов запроса ";
constexpr std::string_view kPrepareFailed = "Возникла ошибка при подготовке запроса для отладки";
constexpr std::string_view kRunFailed = "Возникла ошибка при исполнении запроса";
constexpr std::string_view kColumnsFailed = "Возникла ошибка при получении колонок таблицы результатов запроса";
constexpr std::string_view kRollbackFailed = "Возникла ошибка при RollBackTrans";
constexpr std::string_view kReadOnlyTransaction = "25006";

// A request of the console with its text expanded. Its connection is the request's (a client
// that goes away cancels what runs on it), and it is closed after use, never given back: a
// session advisory lock or a prepared statement that a text made would outlive a rollback.
struct Expanded {
  models::Query q;
  dbpg::Conn conn;
  std::string text;
  ~Expanded() { conn.Discard(); }
};

std::string PreprocessText(const dbpg::ParamMap& params, dbpg::Conn& conn) {
  std::string sql = "select pglobal.processing_sys_sql((";
  for (int pos = 1, named = 0; pos <= kSystemValueCount; ++pos) {
    if (pos > 1) sql += ",";
    std::string_view name;
    if (named < int(kSystemValuePositions.size()) && kSystemValuePositions[named] == pos) name = kSystemValueNames[named++];
    auto it = name.empty() ? params.end() : params.find(name);
    if (it == params.end()) {
      sql += "null";
      continue;
    }
    sql += ":";
    sql += name;
    conn.SetParam(std::string(name), it->second);
  }
  return sql + "),:__sysSQL__)";
}

// Begins a transaction in which nothing can be written: a statement that would change data, or
// advance a sequence, fails with 25006.
global::Status BeginReadOnly(dbpg::Conn& conn) {
  if (auto st = conn.BeginTrans(); !st) return st;
  conn.Add("set transaction read only");
  return conn.ExecSingle(dbpg::QueryType::Select);
}

// The statement that runs: the expanded text, kept to the rows where some column, as text,
// matches the filter (columns as the probe found them), and sorted by a column.
global::Expected<std::string> Statement(const std::string& expanded, const std::vector<dbpg::Column>* columns,
                                        const models::Query& q) {
  if (!columns && q.SortBy.empty()) return expanded;
  std::string sql = "select * from (" + expanded + ") q";
  if (columns) {
    std::string pattern;
    if (auto st = dbpg::AppendQuoted(pattern, SearchPattern(q.Filter)); !st) return st.error();
    sql += " where ";
    for (size_t i = 0; i < columns->size(); ++i) {
      if (i) sql += " or ";
      sql += QuoteIdent((*columns)[i].name) + "::text ilike " + pattern;
    }
  }
  if (!q.SortBy.empty()) {
    sql += " order by " + QuoteIdent(q.SortBy);
    if (q.SortDesc) sql += " desc";
  }
  return sql;
}

// A row as it arrived, kept until the page is known: the cells' texts one after another, each
// cell's end in ends (-1 for NULL).
struct RawRow {
  std::string bytes;
  std::vector<int64_t> ends;
};

void Keep(const dbpg::RowView& row, RawRow& into) {
  into.bytes.clear();
  into.ends.clear();
  for (int c = 0; c < row.Size(); ++c) {
    if (row.IsNull(c)) {
      into.ends.push_back(-1);
      continue;
    }
    into.bytes += row.Text(c);
    into.ends.push_back(int64_t(into.bytes.size()));
  }
}

std::string RowJson(const RawRow& row, const std::vector<dbpg::Column>& columns) {
  std::string out = "[";
  size_t start = 0;
  for (size_t c = 0; c < row.ends.size(); ++c) {
    if (c) out.push_back(',');
    if (row.ends[c] < 0) {
      out += "null";
      continue;
    }
    const size_t end = size_t(row.ends[c]);
    dbpg::AppendCellJson(out, dbpg::DecodeCell(std::string_view(row.bytes).substr(start, end - start), columns[c].type));
    start = end;
  }
  out.push_back(']');
  return out;
}

void RunFailed(httpserver::Context& c, const global::Error& err) {
  const global::DbError* db = err.Db();
  if (!db) {
    QueryFailed(c, kRunFailed, err);
    return;
  }
  std::string msg = std::string(kRunFailed) + " Line,Pos: " + std::to_string(db->line) + ";" +
                    std::to_string(db->position) + "\n[br]Code: " + db->sqlstate + " " + db->message +
                    "\n[br]Detail: " + db->detail + "\n[br]Hint: " + db->hint;
  response::ErrorQuery(c, {response::WithMessage(std::move(msg))});
}

std::vector<models::QueryColumn> ResultColumns(const dbpg::Conn& conn) {
  std::vector<models::QueryColumn> out;
  out.reserve(conn.Columns.size());
  for (const auto& col : conn.Columns)
    out.push_back({col.name, col.tableId, col.tableColumn, col.type, col.size, col.modifier, col.format});
  return out;
}

// The body decoded, the connection taken and the text expanded; failures are answered. A paged
// request wants a page size of at least 0.
std::unique_ptr<Expanded> Expand(httpserver::Context& c, const settings::Config& config, bool paged) {
  auto q = models::DecodeQuery(c.Body());
  if (!q) {
    WrongJson(c, q.error());
    return nullptr;
  }
  if (paged && q->PerPage < 0) {
    response::ErrorWrongParams(c, response::kMsgWrongParams);
    return nullptr;
  }
  auto conn = Connect(c, config);
  if (!conn) return nullptr;
  std::unique_ptr<Expanded> e(new Expanded{std::move(*q), std::move(*conn), {}});
  auto text = GetProcessedQuery(e->conn, e->q.Body, e->q.BodyPart);
  if (!text) {
    // A value that tried to write is the administrator's SQL failing, answered as a run that fails.
    if (const global::DbError* db = text.error().Db(); db && db->sqlstate == kReadOnlyTransaction)
      RunFailed(c, text.error());
    else
      Failed(c, kPrepareFailed, text.error());
    return nullptr;
  }
  e->text = std::move(*text);
  return e;
}

}  // namespace

std::string QuoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) {
    out.push_back(ch);
    if (ch == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

global::Expected<std::string> GetProcessedQuery(dbpg::Conn& conn, std::string_view body, std::string_view bodypart) {
  // One statement, in a transaction that cannot write: a raw "@set" value is the administrator's
  // SQL running here, outside the rolled-back run, so it may neither add statements of its own
  // nor change data or sequences.
  auto ran = BeginReadOnly(conn);
  auto params = ParseParams(body);
  if (ran) {
    conn.Add(PreprocessText(params, conn));
    conn.SetParam(std::string(dbpg::kSysSqlParam), dbpg::MarkColons(bodypart.empty() ? body : bodypart));
    ran = conn.ExecSingle(dbpg::QueryType::Select);
  }
  auto ended = conn.InTransaction() ? conn.RollbackTrans() : global::Status();
  if (!ran) return global::Error(std::string(kExpansionFailed) + ran.error().Message(), ran.error());
  if (!ended) return global::Error(std::string(kExpansionFailed) + ended.error().Message(), ended.error());
  if (conn.Count == 0) return global::Error(std::string(kExpansionFailed) + "результат пустой");
  auto text = dbpg::UnmarkColons(conn.Vls(1, 1));
  conn.Param = std::move(params);
  auto expanded = dbpg::GetDeparamedQuery(conn, text);
  conn.Param.clear();
  return expanded;
}

httpserver::Handler ExecQuery(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    if (!AdminOnly(c)) return;
    auto e = Expand(c, config, true);
    if (!e) return;
    auto& conn = e->conn;
    const auto& q = e->q;
    if (auto st = conn.BeginTrans(); !st) {
      Failed(c, kRunFailed, st.error());
      return;
    }
    std::vector<dbpg::Column> columns;
    if (!q.Filter.empty()) {
      conn.Add("select * from (" + e->text + ") as qp limit 0");
      if (auto st = conn.ExecSingle(dbpg::QueryType::Select); !st) {
        Failed(c, kColumnsFailed, st.error());
        return;
      }
      columns = conn.Columns;
    }
    auto statement = Statement(e->text, q.Filter.empty() ? nullptr : &columns, q);
    if (!statement) {
      Failed(c, kRunFailed, statement.error());
      return;
    }

    PageKeeper<RawRow> page(q.CurrentPage, q.PerPage);
    const auto started = std::chrono::steady_clock::now();
    conn.Add(*statement);
    if (auto st = conn.ExecSingle(dbpg::QueryType::Detect, [&](const dbpg::RowView& row) { Keep(row, page.Next()); });
        !st) {
      (void)conn.RollbackTrans();
      RunFailed(c, st.error());
      return;
    }
    if (auto st = conn.RollbackTrans(); !st) {
      Failed(c, kRollbackFailed, st.error());
      return;
    }
    models::ExecQueryResult result;
    result.ExecTime = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    result.Columns = ResultColumns(conn);
    auto kept = std::move(page).Finish();
    result.Rows.reserve(kept.rows.size());
    for (const auto& row : kept.rows) result.Rows.push_back(RowJson(row, conn.Columns));
    result.TotalRows = kept.totalRows;
    result.CurrentPage = kept.currentPage;
    result.PerPage = q.PerPage;
    result.Filter = q.Filter;
    result.SortBy = q.SortBy;
    result.SortDesc = q.SortDesc;
    response::Default(c, std::nullopt, {response::WithRawResult(models::ToJsonText(result))});
  };
}

httpserver::Handler CopyDebugQuery(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    if (!AdminOnly(c)) return;
    auto e = Expand(c, config, false);
    if (!e) return;
    response::Default(c, boost::json::value(e->text));
  };
}

}  // namespace tarvik::api::adm
