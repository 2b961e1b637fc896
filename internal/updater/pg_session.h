#pragma once
// One libpq connection of the updater, outside any pool: statements without and with bound text
// parameters, a row stream read one row at a time, serializable transactions, and a receiver for
// the server's notices.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/global/error.h"

struct pg_conn;
struct pg_result;

namespace tarvik::updater {

using Cell = std::optional<std::string>;  // nullopt: NULL
using Row = std::vector<Cell>;

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<Row> rows;
};

struct Notice {
  std::string severity;  // "NOTICE", "WARNING", ... (not localized)
  std::string sqlstate;
  std::string message;
  std::string detail;
};

struct ConnCloser {
  void operator()(pg_conn* c) const;
};
using ConnHandle = std::unique_ptr<pg_conn, ConnCloser>;

// The rows of one query in single-row mode. Leaving scope before the end cancels the query and
// reads what is left, so the connection is ready for the next statement.
class RowStream {
public:
  RowStream(RowStream&&) noexcept;
  RowStream& operator=(RowStream&&) = delete;
  ~RowStream();

  const std::vector<std::string>& Columns() const { return columns_; }
  // The next row; nullopt after the last; the query's error when it failed on the way.
  global::Expected<std::optional<Row>> Next();

private:
  friend class PgSession;
  explicit RowStream(pg_conn* conn) : conn_(conn) {}
  // Reads the first result; its error is the query's.
  global::Status Start();
  void Finish(bool cancel);

  pg_conn* conn_;
  std::vector<std::string> columns_;
  std::optional<Row> pending_;
  bool done_ = false;
};

class PgSession {
public:
  // "ошибка парсирования строки подключения: %v" when libpq cannot read the text.
  static global::Status CheckConnString(const std::string& conninfo);
  // A connection; the error is libpq's message.
  static global::Expected<PgSession> Connect(const std::string& conninfo);

  PgSession(PgSession&&) noexcept;
  PgSession& operator=(PgSession&&) noexcept;
  ~PgSession();

  // Every notice or warning the server sends on this connection.
  void OnNotice(std::function<void(const Notice&)> receiver);

  // Runs SQL text as sent (several statements allowed), no parameters.
  global::Status Exec(const std::string& sql);
  // One statement with bound text parameters ($1, $2, ...); types are type oids, 0 to infer.
  global::Expected<QueryResult> Query(const std::string& sql, const std::vector<Cell>& params,
                                      const std::vector<unsigned>& types = {});
  global::Expected<RowStream> Stream(const std::string& sql, const std::vector<Cell>& params,
                                     const std::vector<unsigned>& types = {});

  global::Status BeginSerializable();
  global::Status Commit();
  global::Status Rollback();

private:
  struct NoticeHook {
    std::function<void(const Notice&)> receiver;
  };
  explicit PgSession(ConnHandle conn);
  ConnHandle conn_;
  std::unique_ptr<NoticeHook> notices_;
};

// Rolls back on leaving scope unless Commit succeeded through it; failures are ignored.
class TxGuard {
public:
  explicit TxGuard(PgSession& session) : session_(session) {}
  ~TxGuard() {
    if (open_) (void)session_.Rollback();
  }
  TxGuard(const TxGuard&) = delete;
  TxGuard& operator=(const TxGuard&) = delete;
  global::Status Commit() {
    open_ = false;
    return session_.Commit();
  }

private:
  PgSession& session_;
  bool open_ = true;
};

}  // namespace tarvik::updater
