#include "internal/server/dbpg/conn.h"

#include <libpq-fe.h>

#include <cstring>

#include "internal/server/dbpg/prepared_texts.h"
#include "internal/server/dbpg/registry.h"
#include "internal/server/dbpg/request_memo.h"
#include "internal/server/dbpg/slot.h"
#include "internal/server/dbpg/render.h"
#include "pkg/settings/config.h"

namespace tarvik::dbpg {
namespace {

// What the request has looked up may have changed once it runs a statement that may write (see
// request_memo.h): a transaction's statements, its end, and every kind but a select.
void ForgetLookupsIfWriting(bool writing) {
  if (!writing) return;
  if (auto* memo = RequestMemo::Current()) memo->ForgetLookups();
}

}  // namespace

Conn::Conn(Lease lease, std::string databaseId, std::stop_token stop)
    : DatabaseId(std::move(databaseId)), lease_(std::move(lease)), stop_(std::move(stop)) {}

void Conn::FlushJournal() {
  if (pendingJournal_.empty() || !lease_) return;
  // The records must outlive the transaction: end it here, then write them.
  if (tx_) {
    tx_ = false;
    std::optional<global::Error> ignored;
    Run("rollback", ignored);
  }
  WritePendingJournal();
}

void Conn::Close() {
  FlushJournal();
  tx_ = false;
  lease_.Release();
}

void Conn::Discard() {
  FlushJournal();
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

ResultPtr Conn::Run(const std::string& sql, std::optional<global::Error>& err, const Parameterized* form, bool single,
                    const RowSink* sink) {
  if (!lease_) {
    err = global::Error("соединение с базой данных закрыто");
    return nullptr;
  }
  if (stop_.stop_requested()) {
    err = global::Error("выполнение запроса отменено");
    return nullptr;
  }
  ResultPtr r;
  {
    // The request's cancellation reaches the server while the statement runs; its answer (an
    // error) then ends the wait.
    std::stop_callback onStop(stop_, [this] { lease_.Cancel(); });
    const OutOfLine none;
    int64_t rows = 0;
    RowResults toSink = [&](const pg_result* row) {
      if (Columns.empty()) SetColumns(row);
      (*sink)(RowView(row, Columns));
      ++rows;
    };
    auto filled = [&] { return RunStatement(lease_, sql, single ? &none : nullptr, sink ? &toSink : nullptr); };
    r = form ? RunPreparedForm(*form, sql) : filled();
    // A connection lent from idle whose backend has since been ended (a server restart, an
    // administrator's terminate) answers its first statement with the farewell; the statement
    // never ran, so outside a transaction it runs once more on a new connection.
    if (!tx_ && BackendEnded(r.get()) && lease_.Reconnect()) r = filled();
    if (sink) Count = rows;
  }
  if (!Succeeded(r.get())) {
    err = ResultError(lease_.get(), r.get());
    return nullptr;
  }
  return r;
}

ResultPtr Conn::RunPreparedForm(const Parameterized& form, const std::string& filled) {
  auto& texts = PreparedTexts::Process();
  const std::string key = StatementCache::Key(form.text, form.values.types);
  auto& cache = lease_.Pooled().statements;
  const std::string* name = cache.Find(key);
  if (!name && texts.Note(key) != PreparedTexts::Use::Again) return RunStatement(lease_, filled);
  // Prepares the text; on failure gives the server's answer.
  auto prepare = [&](ResultPtr& failure) -> const std::string* {
    std::string fresh = cache.NextName();
    auto r = PrepareStatement(lease_, fresh, form.text, form.values.types);
    if (!Succeeded(r.get())) {
      failure = std::move(r);
      return nullptr;
    }
    if (auto evicted = cache.Add(key, fresh)) RunStatement(lease_, "deallocate " + *evicted);
    return cache.Find(key);
  };
  ResultPtr failure;
  if (!name && !(name = prepare(failure))) {
    if (BackendEnded(failure.get())) return failure;  // the caller runs it anew on a new connection
    // What cannot be prepared (a parameter whose type the server cannot tell where a quoted
    // literal would read) is sent filled from now on; the answer is the filled text's.
    if (PQstatus(lease_.get()) == CONNECTION_OK) texts.MarkFilledOnly(key);
    return RunStatement(lease_, filled);
  }
  auto r = RunPrepared(lease_, *name, form.values);
  if (!Succeeded(r.get()) && PlanInvalidated(r.get())) {
    // A change of the tables under it (or DISCARD) made the plan unusable: once more, prepared anew.
    RunStatement(lease_, "deallocate " + *name);
    cache.Remove(key);
    if ((name = prepare(failure)))
      r = RunPrepared(lease_, *name, form.values);
    else
      r = RunStatement(lease_, filled);
  }
  // A refused value: the filled text tells which value fails, and how, as it always did.
  if (!Succeeded(r.get()) && ValueRefused(r.get())) return RunStatement(lease_, filled);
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

void Conn::LoadResult(ResultPtr r) {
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
  ForgetLookupsIfWriting(type != QueryType::Select || tx_);
  sqlQuery_.clear();
  for (const auto& [name, value] : Rt.Params) Param.try_emplace(name, value);
  auto filled = FillParams(sql_, Param, &Rt.ParamFilter, sqlQuery_, false, TimeZone());
  // Outside a transaction the text may go with its values out of line, prepared: a statement
  // that fails to prepare inside one would end the transaction.
  std::optional<Parameterized> form;
  if (filled && !tx_ && lease_ && !single) form = Parameterize(sql_, Param, &Rt.ParamFilter, TimeZone());
  ClearResult();
  Rt = RequestText{};
  if (!filled) {
    Err = filled.error();
  } else {
    const bool rows = ReturnsRows(type);
    auto r = Run(sqlQuery_, Err, form ? &*form : nullptr, single, rows ? sink : nullptr);
    if (Err) {
      ClearResult();
    } else if (rows && sink) {
      if (Columns.empty() && r) SetColumns(r.get());  // no row came: the final result describes them
    } else if (r && rows) {
      LoadResult(std::move(r));
    }
  }
  if (Err) Journal(*Err, sql_);
  sql_.clear();
  Param.clear();
  if (Err) return *Err;
  return {};
}

global::Status Conn::TxCommand(const char* sql) {
  ForgetLookupsIfWriting(true);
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
  auto st = TxCommand("commit");
  WritePendingJournal();
  return st;
}

global::Status Conn::RollbackTrans() {
  if (!tx_) {
    Err = global::Error("транзакция не запущена");
    return *Err;
  }
  tx_ = false;
  auto st = TxCommand("rollback");
  WritePendingJournal();
  return st;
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

global::Expected<Conn> Conn::Nested() const {
  // Nested work stops with the work it is part of (see read_work.h).
  if (Lease held = lease_.Nested()) return Conn(std::move(held), DatabaseId, stop_);
  return NewConnection(stop_, DatabaseId);
}

global::Expected<Conn> NewConnection(std::stop_token stop, std::string databaseId) {
  auto pool = GetPool(std::move(databaseId));
  if (!pool) return pool.error();
  auto lease = (*pool)->Acquire(stop);
  if (!lease) return lease.error();
  return Conn(std::move(*lease), (*pool)->DatabaseId(), std::move(stop));
}

global::Expected<std::vector<Conn>> NewConnections(std::stop_token stop, std::string databaseId, int k) {
  auto pool = GetPool(std::move(databaseId));
  if (!pool) return pool.error();
  auto leases = (*pool)->AcquireMany(k, stop);
  if (!leases) return leases.error();
  std::vector<Conn> conns;
  conns.reserve(leases->size());
  for (auto& l : *leases) conns.emplace_back(std::move(l), (*pool)->DatabaseId(), stop);
  return conns;
}

global::Expected<Conn> New(std::optional<std::string_view> host) {
  return NewConnection({}, settings::GetDatabaseId(host));
}

}  // namespace tarvik::dbpg
