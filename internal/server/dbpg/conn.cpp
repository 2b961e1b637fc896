#include "internal/server/dbpg/conn.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>

#include "internal/server/dbpg/registry.h"
#include "internal/server/dbpg/render.h"
#include "pkg/settings/config.h"

namespace tarvik::dbpg {
namespace {

std::string Trimmed(const char* msg) {
  std::string s = msg ? msg : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string Field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? v : "";
}

int IntField(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? std::atoi(v) : 0;
}

global::Error ResultError(pg_conn* conn, const PGresult* r) {
  if (r && PQresultErrorField(r, PG_DIAG_SQLSTATE)) {
    return global::Error::FromDb({Field(r, PG_DIAG_SQLSTATE), Field(r, PG_DIAG_MESSAGE_PRIMARY),
                                  Field(r, PG_DIAG_MESSAGE_DETAIL), Field(r, PG_DIAG_CONTEXT),
                                  Field(r, PG_DIAG_MESSAGE_HINT), IntField(r, PG_DIAG_STATEMENT_POSITION),
                                  IntField(r, PG_DIAG_SOURCE_LINE)});
  }
  std::string msg = Trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(conn));
  // An empty query (or another status without a report) still gets a text of its own.
  if (msg.empty()) msg = r ? PQresStatus(PQresultStatus(r)) : "no result from the database";
  return global::Error(msg);
}

}  // namespace

void Conn::ResultFree::operator()(pg_result* r) const { PQclear(r); }

Conn::Conn(Lease lease, std::string databaseId, std::stop_token stop)
    : DatabaseId(std::move(databaseId)), lease_(std::move(lease)), stop_(std::move(stop)) {}

void Conn::Close() {
  tx_ = false;
  lease_.Release();
}

void Conn::Discard() {
  tx_ = false;
  lease_.Detach();  // the owned connection is closed as it is dropped
}

bool RowView::IsNull(int col) const { return PQgetisnull(r_, 0, col); }

std::string_view RowView::Text(int col) const { return {PQgetvalue(r_, 0, col), size_t(PQgetlength(r_, 0, col))}; }

Cell RowView::Vl(int col) const {
  if (PQgetisnull(r_, 0, col)) return Cell{};
  return DecodeCell(Text(col), columns_[col].type);
}

void Conn::Add(std::string_view text) {
  sql_ += text;
  Err.reset();
}

void Conn::SetParam(std::string name, dbpg::Param value) { Param.insert_or_assign(std::move(name), std::move(value)); }

void Conn::ClearResult() {
  Count = 0;
  Columns.clear();
  ColumnsIndex.clear();
  result_.reset();
}

std::unique_ptr<pg_result, Conn::ResultFree> Conn::Run(const std::string& sql, std::optional<global::Error>& err) {
  if (!lease_) {
    err = global::Error("соединение с базой данных закрыто");
    return nullptr;
  }
  if (stop_.stop_requested()) {
    err = global::Error("выполнение запроса отменено");
    return nullptr;
  }
  std::unique_ptr<pg_result, ResultFree> r;
  {
    // The request's cancellation reaches the server while libpq blocks on the statement.
    std::stop_callback onStop(stop_, [this] { lease_.Cancel(); });
    r.reset(PQexec(lease_.get(), sql.c_str()));
  }
  auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    err = ResultError(lease_.get(), r.get());
    return nullptr;
  }
  return r;
}

void Conn::SetColumns(const pg_result* r) {
  const int ncols = PQnfields(r);
  Columns.reserve(ncols);
  for (int i = 0; i < ncols; ++i) {
    Columns.push_back({PQfname(r, i), PQftable(r, i), PQftablecol(r, i), PQftype(r, i), PQfsize(r, i), PQfmod(r, i),
                       PQfformat(r, i)});
    ColumnsIndex.emplace(Columns.back().name, i);
  }
}

void Conn::LoadResult(std::unique_ptr<pg_result, ResultFree> r) {
  SetColumns(r.get());
  const int nrows = PQntuples(r.get());
  const bool duplicate = ColumnsIndex.size() != Columns.size();
  if (duplicate && nrows > 0) {
    std::string duplicateName;
    for (size_t i = 0; i < Columns.size() && duplicateName.empty(); ++i)
      if (ColumnsIndex.at(Columns[i].name) != int(i)) duplicateName = Columns[i].name;
    // Cells are addressed by name, so a repeated name would make one of them unreachable.
    Err = global::Error("в результате запроса повторяется столбец с наименованием " + duplicateName);
    return;
  }
  Count = nrows;
  result_ = std::move(r);
}

void Conn::RunSingle(const std::string& sql, bool rows, const RowSink* sink, std::optional<global::Error>& err) {
  if (!lease_) {
    err = global::Error("соединение с базой данных закрыто");
    return;
  }
  if (stop_.stop_requested()) {
    err = global::Error("выполнение запроса отменено");
    return;
  }
  pg_conn* pg = lease_.get();
  std::stop_callback onStop(stop_, [this] { lease_.Cancel(); });
  if (!PQsendQueryParams(pg, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
    err = ResultError(pg, nullptr);
    return;
  }
  const bool streamed = rows && sink;
  if (streamed) PQsetSingleRowMode(pg);
  std::unique_ptr<pg_result, ResultFree> last;
  int64_t count = 0;
  // Every result is read, also after a failure, so the connection is ready for the next one.
  while (PGresult* raw = PQgetResult(pg)) {
    std::unique_ptr<pg_result, ResultFree> r(raw);
    const auto status = PQresultStatus(raw);
    if (err) continue;
    if (status == PGRES_SINGLE_TUPLE) {
      if (Columns.empty() && PQnfields(raw) > 0) SetColumns(raw);
      (*sink)(RowView(raw, Columns));
      ++count;
    } else if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
      if (streamed && Columns.empty()) SetColumns(raw);
      last = std::move(r);
    } else {
      err = ResultError(pg, raw);
    }
  }
  if (err) {
    ClearResult();
    return;
  }
  if (streamed)
    Count = count;
  else if (rows && last)
    LoadResult(std::move(last));
}

global::Status Conn::Exec(QueryType type) { return Execute(type, false, nullptr); }

global::Status Conn::ExecSingle(QueryType type, const RowSink& sink) { return Execute(type, true, sink ? &sink : nullptr); }

global::Status Conn::Execute(QueryType type, bool single, const RowSink* sink) {
  if (Err) return *Err;
  const int t = static_cast<int>(type);
  if (t < 0 || t > 7) return {};
  if (type == QueryType::Detect) {
    type = DetectQueryType(sql_);
    if (type == QueryType::Detect) {
      Err = global::Error("тип запроса не определен");
      return *Err;
    }
  }
  queryType_ = type;
  sqlQuery_.clear();
  auto filled = FillParams(sql_, Param, &Rt.ParamFilter, sqlQuery_);
  ClearResult();
  Rt = RequestText{};
  if (!filled) {
    Err = filled.error();
  } else if (single) {
    RunSingle(sqlQuery_, ReturnsRows(type), sink, Err);
  } else {
    auto r = Run(sqlQuery_, Err);
    if (r && ReturnsRows(type)) LoadResult(std::move(r));
  }
  if (Err) Journal(*Err, sql_);
  sql_.clear();
  Param.clear();
  if (Err) return *Err;
  return {};
}

global::Status Conn::TxCommand(const char* sql) {
  std::optional<global::Error> err;
  auto r = Run(sql, err);
  if (err) {
    Err = std::move(err);
    return *Err;
  }
  // COMMIT of a transaction that had already failed answers "ROLLBACK" without an error: that
  // is a failure, never a success.
  if (std::strcmp(sql, "commit") == 0 && std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0) {
    Err = global::Error("commit unexpectedly resulted in rollback");
    return *Err;
  }
  return {};
}

global::Status Conn::BeginTrans() {
  auto st = TxCommand("begin isolation level serializable");
  if (st) tx_ = true;
  return st;
}

global::Status Conn::CommitTrans() {
  if (!tx_) {
    Err = global::Error("транзакция не запущена");
    return *Err;
  }
  tx_ = false;
  return TxCommand("commit");
}

global::Status Conn::RollbackTrans() {
  if (!tx_) {
    Err = global::Error("транзакция не запущена");
    return *Err;
  }
  tx_ = false;
  return TxCommand("rollback");
}

global::Expected<Cell> Conn::Vl(int row, ColumnRef col) const {
  const int nrows = result_ ? PQntuples(result_.get()) : 0;
  if (nrows == 0) return global::Error("результат пустой");
  if (row < 1 || row > nrows)
    return global::Error("введеное значение аргумента row должно быть в диапазоне от 1 до " + std::to_string(nrows) +
                         " для данного запроса");
  int c = -1;
  if (auto* pos = std::get_if<int>(&col.Value())) {
    if (*pos < 1 || *pos > int(Columns.size()))
      return global::Error("введеное значение аргумента col должно быть в диапазоне от 1 до " +
                           std::to_string(Columns.size()) + " для данного запроса");
    c = *pos - 1;
  } else {
    auto name = std::get<std::string_view>(col.Value());
    auto it = ColumnsIndex.find(name);
    if (it == ColumnsIndex.end())
      return global::Error("в результате запроса отсутствует столбец с наименованием " + std::string(name));
    c = it->second;
  }
  if (PQgetisnull(result_.get(), row - 1, c)) return Cell{};
  return DecodeCell(std::string_view(PQgetvalue(result_.get(), row - 1, c), PQgetlength(result_.get(), row - 1, c)),
                    Columns[c].type);
}

std::string Conn::Vls(int row, ColumnRef col) const {
  auto v = Vl(row, col);
  if (!v) return v.error().Message();
  std::string out;
  AppendCellText(out, *v);
  return out;
}

int64_t Conn::Vli64(int row, ColumnRef col) const {
  auto v = Vl(row, col);
  if (!v) return 0;
  auto* i = std::get_if<int64_t>(&v->v);
  return i ? *i : 0;
}

bool Conn::Vlb(int row, ColumnRef col) const {
  auto v = Vl(row, col);
  if (!v) return false;
  auto* b = std::get_if<bool>(&v->v);
  return b && *b;
}

std::vector<Row> Conn::Rows() const {
  std::vector<Row> rows;
  if (!result_) return rows;
  const int nrows = PQntuples(result_.get());
  const int ncols = int(Columns.size());
  rows.reserve(nrows);
  for (int r = 0; r < nrows; ++r) {
    Row row;
    row.Vl.reserve(ncols);
    for (int c = 0; c < ncols; ++c) {
      if (PQgetisnull(result_.get(), r, c))
        row.Vl.emplace_back();
      else
        row.Vl.push_back(DecodeCell(std::string_view(PQgetvalue(result_.get(), r, c), PQgetlength(result_.get(), r, c)),
                                    Columns[c].type));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

global::Expected<Conn> NewConnection(std::stop_token stop, std::string databaseId) {
  auto pool = GetPool(std::move(databaseId));
  if (!pool) return pool.error();
  auto lease = (*pool)->Acquire(stop);
  if (!lease) return lease.error();
  return Conn(std::move(*lease), (*pool)->DatabaseId(), std::move(stop));
}

global::Expected<std::vector<Conn>> NewConnections(std::stop_token stop, std::string databaseId, int k) {
  std::vector<Conn> conns;
  conns.reserve(k);
  for (int i = 0; i < k; ++i) {
    auto c = NewConnection(stop, databaseId);
    if (!c) return c.error();
    conns.push_back(std::move(*c));
  }
  return conns;
}

global::Expected<Conn> New(std::optional<std::string_view> host) {
  return NewConnection({}, settings::GetDatabaseId(host));
}

}  // namespace tarvik::dbpg
