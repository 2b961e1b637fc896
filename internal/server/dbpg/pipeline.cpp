#include "internal/server/dbpg/pipeline.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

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

namespace {

// A TCP socket held back from sending part-filled segments while it lives (nothing on a Unix
// socket): what is written meanwhile goes out in full segments once it ends.
class Corked {
public:
  explicit Corked(int fd) : fd_(fd) { corked_ = Set(1); }
  ~Corked() {
    if (corked_) Set(0);
  }
  Corked(const Corked&) = delete;
  Corked& operator=(const Corked&) = delete;

private:
  bool Set(int on) const { return fd_ >= 0 && setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0; }
  int fd_;
  bool corked_ = false;
};

bool Send(pg_conn* c, const PipelineStatement& s) {
  if (s.prepare) {
    const auto& types = s.values->types;
    if (PQsendPrepare(c, s.name->c_str(), s.prepare->c_str(), int(types.size()), types.data()) != 1) return false;
    if (PQpipelineSync(c) != 1) return false;
  }
  if (!s.name) return PQsendQueryParams(c, s.filled->c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  const auto values = ValuePointers(*s.values);
  return PQsendQueryPrepared(c, s.name->c_str(), int(values.size()), values.data(), nullptr, nullptr, 0) == 1;
}

enum class Part { Synced, Lost, Broken, Copy };

// The results of one part of the pipeline up to its sync point, kept as PQexec keeps them (the
// last; an error once one came). Lost: the connection failed (kept then holds the error libpq
// had, if any); Broken: the answer broke off before the sync point.
Part ReadUpToSync(pg_conn* c, fiber::FdWatch& watch, ResultPtr& kept) {
  bool lost = false;
  while (ResultPtr r = Next(c, watch, lost)) {
    const auto status = PQresultStatus(r.get());
    if (status == PGRES_PIPELINE_SYNC) return Part::Synced;  // a part with no result of its own
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) return Part::Copy;
    if (!kept || !IsError(kept.get())) kept = std::move(r);
  }
  if (lost) return Part::Lost;
  ResultPtr sync = Next(c, watch, lost);
  if (lost) return Part::Lost;
  return sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC ? Part::Synced : Part::Broken;
}

}  // namespace

std::vector<PipelineResult> RunPipelined(const Lease& lease, const std::vector<PipelineStatement>& statements,
                                         std::stop_token stop) {
  std::vector<PipelineResult> results;
  pg_conn* c = lease.get();
  if (statements.empty() || !c || PQenterPipelineMode(c) != 1) return results;
  fiber::FdWatch& watch = lease.Watch();
  size_t sent = 0;
  {
    // libpq writes to the socket at every sync point; corked, the statements leave together.
    Corked corked(PQsocket(c));
    for (const auto& s : statements) {
      if (!Send(c, s) || PQpipelineSync(c) != 1) break;
      ++sent;
    }
  }
  if (!Flush(c, watch)) return results;
  results.reserve(sent);
  while (results.size() < sent) {
    PipelineResult got;
    if (statements[results.size()].prepare) {
      ResultPtr prepared;
      if (ReadUpToSync(c, watch, prepared) != Part::Synced) return results;
      if (prepared && IsError(prepared.get())) got.prepareFailure = std::move(prepared);
    }
    const Part part = ReadUpToSync(c, watch, got.result);
    if (part != Part::Synced) {
      // A failed connection reports itself as the statement's error when libpq has one.
      const bool keep = part == Part::Lost ? got.result && IsError(got.result.get())
                                           : part == Part::Broken && got.result != nullptr;
      if (keep) results.push_back(std::move(got));
      return results;
    }
    results.push_back(std::move(got));
    if (stop.stop_requested() && results.size() < sent) lease.Cancel();
  }
  PQexitPipelineMode(c);
  return results;
}

}  // namespace tarvik::dbpg
