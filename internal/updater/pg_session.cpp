/*
 * Runs SQL over one libpq connection, with results either collected whole by Query or read row by
 * row through Stream. PgSession owns the connection; a RowStream only borrows it, so the session
 * must outlive the stream. While a stream is unfinished the connection cannot take another
 * command, and Finish, called at the end of the rows, on an error or by the destructor, reads off
 * what is left to free it.
 */
#include "internal/updater/pg_session.h"

#include <libpq-fe.h>

#include "internal/server/dbpg/result_error.h"

namespace tarvik::updater {
namespace {

using global::Error;
using global::Expected;
using global::Status;

struct ResultCloser {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultCloser>;

std::string Field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? v : "";
}

// arg is the address of the receiver inside the session's NoticeHook; with no receiver set the
// notice is dropped.
void ReceiveNotice(void* arg, const PGresult* r) {
  const auto* hook = static_cast<const std::function<void(const Notice&)>*>(arg);
  if (!hook || !*hook) return;
  (*hook)(Notice{Field(r, PG_DIAG_SEVERITY_NONLOCALIZED), Field(r, PG_DIAG_SQLSTATE),
                 Field(r, PG_DIAG_MESSAGE_PRIMARY), Field(r, PG_DIAG_MESSAGE_DETAIL)});
}

std::vector<std::string> ColumnsOf(const PGresult* r) {
  std::vector<std::string> columns;
  for (int i = 0, n = PQnfields(r); i < n; ++i) columns.emplace_back(PQfname(r, i));
  return columns;
}

Row RowOf(const PGresult* r, int row) {
  Row out;
  for (int i = 0, n = PQnfields(r); i < n; ++i) {
    // SQL NULL becomes an empty optional, which keeps it apart from an empty string.
    if (PQgetisnull(r, row, i)) out.emplace_back(std::nullopt);
    else out.emplace_back(std::string(PQgetvalue(r, row, i), static_cast<size_t>(PQgetlength(r, row, i))));
  }
  return out;
}

// values points into the strings of params, so params must live until the query has been sent. A
// parameter without a given type gets 0, which lets the server infer it: two parameters with one
// type bind as that type and 0.
struct BoundParams {
  std::vector<const char*> values;
  std::vector<Oid> types;
  BoundParams(const std::vector<Cell>& params, const std::vector<unsigned>& oids) {
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    for (size_t i = 0; i < params.size(); ++i) types.push_back(i < oids.size() ? oids[i] : 0);
  }
};

}  // namespace

void ConnCloser::operator()(pg_conn* c) const { PQfinish(c); }

Status PgSession::CheckConnString(const std::string& conninfo) {
  char* err = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &err);
  if (!options) {
    std::string text = err ? err : "out of memory";
    PQfreemem(err);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return Error("ошибка парсирования строки подключения: " + text);
  }
  PQconninfoFree(options);
  return {};
}

Expected<PgSession> PgSession::Connect(const std::string& conninfo) {
  ConnHandle conn(PQconnectdb(conninfo.c_str()));
  // PQconnectdb returns null only when memory runs out; other failures come back as a handle with
  // a bad status, which ConnHandle still closes.
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) return Error(dbpg::ConnError(conn.get()));
  return PgSession(std::move(conn));
}

// libpq keeps the raw address of the receiver. The hook lives on the heap so that this address
// stays valid when the session is moved.
PgSession::PgSession(ConnHandle conn) : conn_(std::move(conn)), notices_(std::make_unique<NoticeHook>()) {
  PQsetNoticeReceiver(conn_.get(), ReceiveNotice, &notices_->receiver);
}
PgSession::PgSession(PgSession&&) noexcept = default;
PgSession& PgSession::operator=(PgSession&&) noexcept = default;
PgSession::~PgSession() = default;

void PgSession::OnNotice(std::function<void(const Notice&)> receiver) { notices_->receiver = std::move(receiver); }

Status PgSession::Exec(const std::string& sql) {
  Result r(PQexec(conn_.get(), sql.c_str()));
  // A null result, as when memory runs out, is treated as a fatal error.
  const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return dbpg::ResultError(conn_.get(), r.get());
  return {};
}

Expected<QueryResult> PgSession::Query(const std::string& sql, const std::vector<Cell>& params,
                                       const std::vector<unsigned>& types) {
  BoundParams bound(params, types);
  Result r(PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(params.size()), bound.types.data(),
                        bound.values.data(), nullptr, nullptr, 0));
  const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return dbpg::ResultError(conn_.get(), r.get());
  QueryResult out{ColumnsOf(r.get()), {}};
  for (int i = 0, n = PQntuples(r.get()); i < n; ++i) out.rows.push_back(RowOf(r.get(), i));
  return out;
}

Expected<RowStream> PgSession::Stream(const std::string& sql, const std::vector<Cell>& params,
                                     const std::vector<unsigned>& types) {
  BoundParams bound(params, types);
  if (!PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(params.size()), bound.types.data(),
                         bound.values.data(), nullptr, nullptr, 0)) {
    return Error(dbpg::ConnError(conn_.get()));
  }
  RowStream stream(conn_.get());
  // Single-row mode can only be chosen right after sending and before the first result is read. If
  // that fails, the query is already under way, so it is cancelled and drained.
  if (!PQsetSingleRowMode(conn_.get())) {
    stream.Finish(true);
    return Error("cannot read the rows one at a time");
  }
  // Reading the first row here makes an error in the statement itself come out of Stream, not of
  // the caller's first Next.
  if (auto st = stream.Start(); !st) return st.error();
  return stream;
}

Status PgSession::BeginSerializable() { return Exec("begin isolation level serializable"); }
Status PgSession::Commit() { return Exec("commit"); }
Status PgSession::Rollback() { return Exec("rollback"); }

// The moved-from stream loses its connection, so its destructor does not cancel the query the new
// one is reading.
RowStream::RowStream(RowStream&& o) noexcept
    : conn_(std::exchange(o.conn_, nullptr)), columns_(std::move(o.columns_)), pending_(std::move(o.pending_)),
      done_(o.done_) {}

RowStream::~RowStream() { Finish(true); }

Status RowStream::Start() {
  auto first = Next();
  if (!first) return first.error();
  pending_ = std::move(*first);
  return {};
}

Expected<std::optional<Row>> RowStream::Next() {
  // The row Start read ahead is handed out first; without this it would be lost.
  if (pending_) return std::exchange(pending_, std::nullopt);
  if (done_ || !conn_) return std::optional<Row>();
  Result r(PQgetResult(conn_));
  if (!r) {
    done_ = true;
    return std::optional<Row>();
  }
  // Columns are taken from the first result, which carries them even when the query returns no
  // rows.
  if (columns_.empty()) columns_ = ColumnsOf(r.get());
  switch (PQresultStatus(r.get())) {
    case PGRES_SINGLE_TUPLE: return std::optional<Row>(RowOf(r.get(), 0));
    // In single-row mode the rows are followed by a result without rows, which marks the normal
    // end.
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK: Finish(false); return std::optional<Row>();
    default: {
      Error e = dbpg::ResultError(conn_, r.get());
      Finish(false);
      return e;
    }
  }
}

void RowStream::Finish(bool cancel) {
  if (done_ || !conn_) return;
  // Set before draining, so that a later Finish or Next does not touch the connection again.
  done_ = true;
  if (cancel) {
    // The query may still be running: it is told to stop, and what it already sent is dropped.
    if (PGcancel* c = PQgetCancel(conn_)) {
      char err[256];
      PQcancel(c, err, sizeof err);
      PQfreeCancel(c);
    }
  }
  // libpq accepts a new command only after PQgetResult has returned null, so the results are read
  // and freed until then.
  while (Result r{PQgetResult(conn_)}) {
  }
}

}  // namespace tarvik::updater
