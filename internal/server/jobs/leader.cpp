#include "internal/server/jobs/leader.h"

#include <libpq-fe.h>

#include <memory>

#include "internal/server/dbpg/registry.h"

namespace tarvik::jobs {
namespace {

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};

// The first cell of the statement's result, or the connection's error.
global::Expected<std::string> Scalar(PGconn* conn, const std::string& sql) {
  std::unique_ptr<PGresult, ResultFree> r(PQexec(conn, sql.c_str()));
  if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) < 1) {
    std::string message = PQerrorMessage(conn);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return global::Error(message.empty() ? "no result" : message);
  }
  return std::string(PQgetvalue(r.get(), 0, 0));
}

}  // namespace

global::Expected<bool> Leadership::Lead() {
  std::lock_guard lock(mu_);
  if (held_) {
    if (auto ping = Scalar(conn_.get(), "select 1"); ping) return true;
    else {
      conn_.reset();
      held_ = false;
      return global::Error("the lead of the jobs of database \"" + databaseId_ + "\" is lost: " + ping.error().Message());
    }
  }
  if (!conn_) {
    auto pool = dbpg::GetPool(databaseId_);
    if (!pool) return pool.error();
    auto lease = (*pool)->Acquire();
    if (!lease) return lease.error();
    conn_ = lease->Detach();
  }
  auto got = Scalar(conn_.get(), "select pg_try_advisory_lock(" + std::to_string(key_.space) + ", " +
                                     std::to_string(key_.use) + ")");
  if (!got) {
    conn_.reset();
    return got.error();
  }
  held_ = *got == "t";
  return held_;
}

void Leadership::Release() {
  std::lock_guard lock(mu_);
  conn_.reset();
  held_ = false;
}

}  // namespace tarvik::jobs
