#include "internal/server/dbpg/pipeline.h"

#include <string_view>

#include "pkg/fiber/wait.h"

namespace tarvik::dbpg {
namespace {

// The next result of the pipeline once it has come; nullptr at the end of a statement's results
// and, with lost set, when the connection failed.
ResultPtr Next(pg_conn* c, fiber::FdWatch& watch, bool& lost) {
  while (PQisBusy(c)) {
    watch.Wait(true, false);
    if (!PQconsumeInput(c)) {
      lost = true;
      return nullptr;
    }
  }
  return ResultPtr(PQgetResult(c));
}

}  // namespace

bool SeveralStatements(const pg_result* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const char* msg = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return state && msg && std::string_view(state) == "42601" &&
         std::string_view(msg).find("multiple commands") != std::string_view::npos;
}

std::vector<ResultPtr> RunPipelined(const Lease& lease, const std::vector<const std::string*>& texts,
                                    std::stop_token stop) {
  std::vector<ResultPtr> results;
  pg_conn* c = lease.get();
  if (texts.empty() || !c || PQenterPipelineMode(c) != 1) return results;
  fiber::FdWatch& watch = lease.Watch();
  size_t sent = 0;
  for (const std::string* t : texts) {
    if (PQsendQueryParams(c, t->c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 1) break;
    if (PQpipelineSync(c) != 1) break;
    ++sent;
  }
  if (!Flush(c, watch)) return results;
  results.reserve(sent);
  bool lost = false;
  while (results.size() < sent && !lost) {
    ResultPtr kept;
    // The statement's results up to their end, then its sync point.
    while (ResultPtr r = Next(c, watch, lost)) {
      const auto status = PQresultStatus(r.get());
      if (status == PGRES_PIPELINE_SYNC) break;  // cannot come before the statement's own end
      if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) return results;
      if (!kept || !IsError(kept.get())) kept = std::move(r);
    }
    if (lost) {
      // A failed connection reports itself as the statement's error when libpq has one.
      if (kept && IsError(kept.get())) results.push_back(std::move(kept));
      break;
    }
    ResultPtr sync = Next(c, watch, lost);
    if (lost || !sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) {
      if (kept) results.push_back(std::move(kept));
      return results;
    }
    results.push_back(std::move(kept));
    if (stop.stop_requested() && results.size() < sent) lease.Cancel();
  }
  if (!lost) PQexitPipelineMode(c);
  return results;
}

}  // namespace tarvik::dbpg
