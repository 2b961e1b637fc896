#pragma once
// Conn: a query handle on one pooled connection. It collects SQL in a buffer, fills ":name"
// parameters, runs the text (inside a serializable transaction when one is open), keeps the
// result for reading by row and column, and journals every failed statement in sys_error.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/server/dbpg/decode.h"
#include "internal/server/dbpg/fill.h"
#include "internal/server/dbpg/pool.h"
#include "internal/server/dbpg/statement.h"
#include "internal/server/dbpg/value.h"
#include "pkg/global/error.h"

namespace tarvik::dbpg {

// One column description of a result.
struct Column {
  std::string name;
  unsigned tableId = 0;
  int tableColumn = 0;
  TypeOid type = 0;
  int size = 0;
  int modifier = 0;
  int format = 0;
};

struct Row {
  std::vector<Cell> Vl;
  bool operator==(const Row&) const = default;
};

// Sort hint of the last named SQL text: "ls" or "fs" and the expression after the marker.
struct QuerySort {
  std::string TypeSort;
  std::string Sort;
};

// Structured parts of a service-table query. Exec inserts ParamFilter verbatim (SQL fragments
// composed by the table engine) and binds Params, the values of the placeholders that the
// fragments of Select, Where and OrderBy carry (a Conn parameter of the same name wins).
struct RequestText {
  std::string Select;
  std::vector<std::string> Where;
  std::vector<std::string> OrderBy;
  std::string Limit;
  std::vector<std::string> RowSpan;
  bool IsRowSpan = false;
  bool IsSumColumn = false;
  FilterMap ParamFilter;
  ParamMap Params;
};

// A column addressed by position (from 1) or by name. Integers of other widths do not convert:
// the mistake is caught by the compiler instead of answering an error at run time.
class ColumnRef {
public:
  ColumnRef(int position) : v_(position) {}
  ColumnRef(const char* name) : v_(std::string_view(name)) {}
  ColumnRef(std::string_view name) : v_(name) {}
  ColumnRef(const std::string& name) : v_(std::string_view(name)) {}
  template <class T>
  ColumnRef(T) = delete;
  const std::variant<int, std::string_view>& Value() const { return v_; }

private:
  std::variant<int, std::string_view> v_;
};

// One row handed to a row sink: its cells by position from 0, decoded when read. Valid only
// during the call.
class RowView {
public:
  RowView(const pg_result* r, const std::vector<Column>& columns) : r_(r), columns_(columns) {}
  int Size() const { return int(columns_.size()); }
  bool IsNull(int col) const;
  Cell Vl(int col) const;
  // The cell's text as the server sent it (empty for NULL).
  std::string_view Text(int col) const;
  TypeOid Type(int col) const { return columns_[col].type; }

private:
  const pg_result* r_;
  const std::vector<Column>& columns_;
};
using RowSink = std::function<void(const RowView&)>;

// One statement of a pipelined batch: a text with ":name" parameters, their values and its kind.
struct Batched {
  std::string sql;
  ParamMap params;
  QueryType type = QueryType::Detect;
};

class Conn {
public:
  Conn(Lease lease, std::string databaseId, std::stop_token stop = {});
  ~Conn() { Close(); }
  Conn(Conn&&) noexcept = default;
  Conn& operator=(Conn&&) noexcept = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  std::string DatabaseId;
  std::string Name;                                   // title of the last named text loaded
  std::map<std::string, int, std::less<>> ColumnsIndex;  // column name to position from 0
  std::vector<Column> Columns;
  ParamMap Param;                                     // ":name" values, keyed without the colon
  int64_t Count = 0;
  std::optional<global::Error> Err;                   // sticky until Add or a successful GetSql
  QuerySort Sort;
  std::string IdError;                                // sys_error id of the last journalled failure
  RequestText Rt;

  // Gives the connection back (closed instead when a transaction is still open); idempotent.
  void Close();
  // Closes the connection instead of giving it back, so that what a statement left on its
  // session (advisory locks, prepared statements, settings) goes with it.
  void Discard();
  // From now on the statements run to their end when the stop token it was made with fires (work
  // that must finish once begun, such as a kiosk proc, while the client may go away).
  void IgnoreStop() { stop_ = {}; }
  bool Closed() const { return !lease_; }
  // The time zone the connection runs with (the database entry's timeZone).
  std::string_view TimeZone() const { return lease_.pool() ? std::string_view(lease_.pool()->TimeZone()) : ""; }

  // Appends text to the buffer unchanged and clears Err.
  void Add(std::string_view text);
  void SetParam(std::string name, dbpg::Param value);
  // Runs the buffer; type Detect reads it from the text. Returns Err.
  global::Status Exec(QueryType type = QueryType::Detect);
  global::Status Query() { return Exec(QueryType::Select); }
  // As Exec, but the text must be one statement: it is sent filled through the extended
  // protocol (never prepared), which refuses several statements (42601) before any of them
  // runs. With a sink, each row of a row-returning kind reaches it as it arrives and none is
  // kept: Columns and Count are set, the cell readers find no rows.
  global::Status ExecSingle(QueryType type = QueryType::Detect, const RowSink& sink = {});
  // Runs the statements as Exec would run them one after another, with what the buffer and the
  // parameters held before left alone, but sends them together (conn_pipeline.cpp): each is
  // its own statement with its own outcome, a failure fails only it. After statement i's
  // outcome has come, read(i) finds it on this Conn as Exec leaves it (Err, Columns, Count,
  // cells); statements go in order and so do the reads.
  void ExecPipelined(const std::vector<Batched>& batch, const std::function<void(size_t)>& read);

  global::Status BeginTrans();
  global::Status CommitTrans();
  global::Status RollbackTrans();
  bool InTransaction() const { return tx_; }

  // Cells of the last result: rows from 1 to Count, columns from 1 or by name.
  global::Expected<Cell> Vl(int row, ColumnRef col) const;
  std::string Vls(int row, ColumnRef col) const;  // the error's text when Vl fails
  int64_t Vli64(int row, ColumnRef col) const;    // 0 unless an int2/int4/int8 cell
  bool Vlb(int row, ColumnRef col) const;         // false unless a bool cell
  // The whole result decoded (cells are otherwise decoded when read).
  std::vector<Row> Rows() const;

  const std::string& Sql() const { return sql_; }
  // The last run's text with its parameters filled (after a named load: the loaded text).
  const std::string& SqlQuery() const { return sqlQuery_; }
  QueryType LastQueryType() const { return queryType_; }

  // For the named-text loader: replace the buffer, set the diagnostic text.
  void SetBuffer(std::string sql) { sql_ = std::move(sql); }
  void SetSqlQuery(std::string sql) { sqlQuery_ = std::move(sql); }

  // A Conn for work nested in this one's (loading a named text): on a connection the task holds
  // outside a transaction, or, when every held one is inside one, on a new acquisition. Never
  // cancelled; this Conn's buffer, parameters and result stay as they are.
  global::Expected<Conn> Nested() const;

private:
  // A failure recorded while no held connection was outside a transaction: written when the
  // transaction ends, so that its rollback cannot take the record with it.
  struct JournalEntry {
    std::string er, body, place, stack;
  };

  void ClearResult();
  // ExecPipelined's steps: one chunk sent together; one statement the ordinary way.
  void ExecChunk(const std::vector<Batched>& batch, size_t from, size_t to, const std::function<void(size_t)>& read);
  void ExecAlone(const Batched& b);
  global::Status Execute(QueryType type, bool single, const RowSink* sink);
  // Runs one statement under the Conn's cancellation; nullopt error means success. With its
  // out-of-line form the text goes prepared when it may (see prepared_texts.h), else filled.
  // single: the filled text through the extended protocol, its rows to sink when there is one.
  ResultPtr Run(const std::string& sql, std::optional<global::Error>& err, const Parameterized* form = nullptr,
                bool single = false, const RowSink* sink = nullptr);
  void SetColumns(const pg_result* r);
  ResultPtr RunPreparedForm(const Parameterized& form, const std::string& filled);
  void LoadResult(ResultPtr r);
  // Ends an open transaction and writes the journal entries that waited for its end.
  void FlushJournal();
  void Journal(const global::Error& err, const std::string& body);
  void WriteJournal(const Lease& on, const JournalEntry& e);
  void WritePendingJournal();
  global::Status TxCommand(const char* sql);

  Lease lease_;
  std::stop_token stop_;
  std::string sql_;
  std::string sqlQuery_;
  QueryType queryType_ = QueryType::Detect;
  bool tx_ = false;
  ResultPtr result_;
  std::vector<JournalEntry> pendingJournal_;
};

// Takes the pool of the database id (made on first use) and one connection of it; stop cancels
// the wait and, later, every running statement of the Conn (PQcancel).
global::Expected<Conn> NewConnection(std::stop_token stop, std::string databaseId);
// k Conns of one database taken as one lease: all of them or none (an error), so handlers that
// need several connections never wait holding part of them.
global::Expected<std::vector<Conn>> NewConnections(std::stop_token stop, std::string databaseId, int k);
// NewConnection for the database of a request's host, never cancelled.
global::Expected<Conn> New(std::optional<std::string_view> host = std::nullopt);

}  // namespace tarvik::dbpg
