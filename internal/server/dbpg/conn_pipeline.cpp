// Conn::ExecPipelined: independent statements of one task (the per-cell predicates of a table
// page, a card's per-parameter lookups) in one round trip instead of one each.
//
// Each statement keeps what Exec gives it: its kind read from its text, its parameters filled,
// its own implicit transaction (a sync point after each), its failure journalled and seen by
// its reader alone, the same texts of the same errors. What the pipeline cannot carry goes the
// ordinary way, so its outcome is the ordinary one: a text of several statements (the extended
// protocol refuses it before any of it runs), the statements after a connection whose backend
// had gone (they never reached one; Exec runs them once more on a new connection), and those
// after a failure of the connection itself. Failures are journalled after the chunk's results
// are in, each before its reader sees it. A request that stops while a chunk runs has its
// running statement cancelled; what follows answers cancelled, as it would have one by one,
// without a journal entry each.
#include <libpq-fe.h>

#include <algorithm>

#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/pipeline.h"

namespace tarvik::dbpg {
namespace {

// Statements sent together at most: bounds what a chunk's texts and results hold in memory.
constexpr size_t kChunk = 128;

bool BackendGone(const pg_result* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return state && std::string_view(state).starts_with("57P0");
}

}  // namespace

void Conn::ExecPipelined(const std::vector<Batched>& batch, const std::function<void(size_t)>& read) {
  for (size_t from = 0; from < batch.size(); from += kChunk)
    ExecChunk(batch, from, std::min(batch.size(), from + kChunk), read);
}

void Conn::ExecAlone(const Batched& b) {
  std::string keptSql = std::exchange(sql_, b.sql);
  ParamMap keptParams = std::exchange(Param, b.params);
  RequestText keptRt = std::exchange(Rt, RequestText{});
  Err.reset();
  Exec(b.type);
  sql_ = std::move(keptSql);
  Param = std::move(keptParams);
  Rt = std::move(keptRt);
}

void Conn::ExecChunk(const std::vector<Batched>& batch, size_t from, size_t to,
                     const std::function<void(size_t)>& read) {
  struct Prepared {
    QueryType type = QueryType::Detect;
    std::string filled;
    std::optional<global::Error> err;  // before sending: no kind, a value that cannot be filled
    bool journal = false;              // err goes to the journal as Exec's would
    bool send = false;
  };
  std::vector<Prepared> prepared(to - from);
  std::vector<const std::string*> texts;
  std::vector<size_t> sentIndex;  // chunk position of each text sent
  const FilterMap noFilter;
  const bool stopped = stop_.stop_requested();
  for (size_t k = 0; k < prepared.size(); ++k) {
    const Batched& b = batch[from + k];
    Prepared& p = prepared[k];
    p.type = b.type;
    if (p.type == QueryType::Detect) p.type = DetectQueryType(b.sql);
    if (p.type == QueryType::Detect) {
      p.err = global::Error("тип запроса не определен");
      continue;
    }
    if (auto st = FillParams(b.sql, b.params, &noFilter, p.filled, false, TimeZone()); !st) {
      p.err = st.error();
      p.journal = true;
      continue;
    }
    if (!lease_ || stopped) continue;  // Exec answers these as it always does
    p.send = true;
    texts.push_back(&p.filled);
    sentIndex.push_back(k);
  }

  std::vector<ResultPtr> results;
  {
    std::stop_callback onStop(stop_, [this] { lease_.Cancel(); });
    results = RunPipelined(lease_, texts, stop_);
  }
  if (lease_ && PQpipelineStatus(lease_.get()) != PQ_PIPELINE_OFF) Discard();  // failed halfway: unusable

  // Chunk position to its result; the statements past the last result go the ordinary way.
  std::vector<ResultPtr*> resultOf(prepared.size(), nullptr);
  for (size_t s = 0; s < results.size(); ++s) resultOf[sentIndex[s]] = &results[s];
  bool ordinary = false;
  for (size_t k = 0; k < prepared.size(); ++k) {
    const Batched& b = batch[from + k];
    Prepared& p = prepared[k];
    ClearResult();
    Err.reset();
    ResultPtr* r = resultOf[k];
    if (p.send && r && !ordinary && stop_.stop_requested()) {
      // The request stopped while the chunk ran: as one by one, what came after answers cancelled.
      // Not journalled: a gone client would otherwise leave an entry for every statement of the
      // chunk, written one by one while its connections are still held.
      p.send = false;
      p.err = global::Error("выполнение запроса отменено");
      p.journal = false;
    }
    const bool alone = !p.err && (!p.send || !r || ordinary || (!tx_ && BackendGone(r->get())) ||
                                  (SeveralStatements(r->get())));
    if (alone) {
      // Once the connection has failed or been replaced, the rest of the chunk goes one by one.
      if (p.send && (!r || BackendGone(r->get()))) ordinary = true;
      ExecAlone(b);
      read(from + k);
      continue;
    }
    queryType_ = p.type;
    sqlQuery_ = p.filled;
    if (p.err) {
      Err = std::move(p.err);
    } else if (!Succeeded(r->get())) {
      Err = ResultError(lease_.get(), r->get());
    } else if (ReturnsRows(p.type)) {
      LoadResult(std::move(*r));
      if (Err) ClearResult();
    }
    if (Err && (p.journal || p.send)) Journal(*Err, b.sql);
    read(from + k);
  }
  ClearResult();
  Err.reset();
}

}  // namespace tarvik::dbpg
