#include "internal/server/dbpg/statement.h"

#include <string_view>

#include "pkg/fiber/wait.h"

namespace tarvik::dbpg {

bool IsError(const pg_result* r) {
  auto s = PQresultStatus(r);
  return s == PGRES_FATAL_ERROR || s == PGRES_BAD_RESPONSE || s == PGRES_NONFATAL_ERROR;
}

bool Flush(pg_conn* c, fiber::FdWatch& watch) {
  while (true) {
    int f = PQflush(c);
    if (f == 0) return true;
    if (f < 0) return false;
    // The server may wait for us to read before it reads more (it answers the first statements
    // while the last are still being sent): watch both ways.
    watch.Wait(true, true);
    if (!PQconsumeInput(c)) return false;
  }
}

bool BackendEnded(const pg_result* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return state && std::string_view(state).starts_with("57P0");
}

bool PlanInvalidated(const pg_result* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  if (!state) return false;
  if (std::string_view(state) == "26000") return true;
  const char* msg = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  return std::string_view(state) == "0A000" && msg && std::string_view(msg).find("cached plan") != std::string_view::npos;
}

bool ValueRefused(const pg_result* r) {
  const char* context = r ? PQresultErrorField(r, PG_DIAG_CONTEXT) : nullptr;
  if (!context) return false;
  std::string_view first(context);
  first = first.substr(0, first.find('\n'));
  return first.starts_with("unnamed portal parameter $") ||
         (first.starts_with("portal \"") && first.find("\" parameter $") != std::string_view::npos);
}

bool Succeeded(const pg_result* r) {
  auto s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

std::vector<const char*> ValuePointers(const OutOfLine& params) {
  std::vector<const char*> values;
  values.reserve(params.values.size());
  for (const auto& v : params.values) values.push_back(v ? v->c_str() : nullptr);
  return values;
}

namespace {

// Sends with send(connection), then reads the results as PQexec would keep them; with rows, in
// single-row mode, each row goes to it instead.
template <class Send>
ResultPtr Exchange(const Lease& lease, Send send, const RowResults* rows = nullptr) {
  pg_conn* c = lease.get();
  fiber::FdWatch& watch = lease.Watch();
  if (!send(c)) return nullptr;
  if (rows && !PQsetSingleRowMode(c)) rows = nullptr;
  if (!Flush(c, watch)) return nullptr;
  ResultPtr kept;
  while (true) {
    while (PQisBusy(c)) {
      watch.Wait(true, false);
      if (!PQconsumeInput(c)) return kept && IsError(kept.get()) ? std::move(kept) : nullptr;
    }
    ResultPtr r(PQgetResult(c));
    if (!r) break;
    const auto status = PQresultStatus(r.get());
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
      // COPY is not run through a Conn; leave the connection to be dropped as broken.
      return nullptr;
    }
    if (status == PGRES_SINGLE_TUPLE) {
      if (rows && !(kept && IsError(kept.get()))) (*rows)(r.get());
      continue;
    }
    // As PQexec: the last result counts, except that an error stays once it has come.
    if (!kept || !IsError(kept.get())) kept = std::move(r);
  }
  return kept;
}

}  // namespace

ResultPtr RunStatement(const Lease& lease, const std::string& sql, const OutOfLine* params, const RowResults* rows) {
  return Exchange(
      lease,
      [&](pg_conn* c) {
        if (!params) return PQsendQuery(c, sql.c_str()) == 1;
        auto values = ValuePointers(*params);
        return PQsendQueryParams(c, sql.c_str(), static_cast<int>(values.size()), params->types.data(), values.data(),
                                 nullptr, nullptr, 0) == 1;
      },
      params ? rows : nullptr);
}

ResultPtr PrepareStatement(const Lease& lease, const std::string& name, const std::string& sql,
                           const std::vector<Oid>& types) {
  return Exchange(lease, [&](pg_conn* c) {
    return PQsendPrepare(c, name.c_str(), sql.c_str(), static_cast<int>(types.size()), types.data()) == 1;
  });
}

ResultPtr RunPrepared(const Lease& lease, const std::string& name, const OutOfLine& params) {
  return Exchange(lease, [&](pg_conn* c) {
    auto values = ValuePointers(params);
    return PQsendQueryPrepared(c, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr,
                               0) == 1;
  });
}

}  // namespace tarvik::dbpg
