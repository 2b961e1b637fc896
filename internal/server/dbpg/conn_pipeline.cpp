// Conn::ExecPipelined: independent statements of one task (the per-cell predicates of a table
// page, a card's per-parameter lookups) in one round trip instead of one each.
//
// Each statement keeps what Exec gives it: its kind read from its text, its parameters filled,
// its own implicit transaction (a sync point after each), its failure journalled and seen by
// its reader alone, the same texts of the same errors. Outside a transaction a text goes with
// its values out of line, prepared on the connection, as Exec sends it (prepared_texts.h): the
// first use of a text filled, a later one prepared in the pipeline itself, the next ones by the
// prepared name; a text whose preparing fails is sent filled from then on. What the pipeline
// cannot carry goes the ordinary way, so its outcome is the ordinary one: a text of several
// statements (the extended protocol refuses it before any of it runs), a statement whose
// preparing failed, whose plan was invalidated or whose value the server refused as it bound
// it (none of them ran), the statements after a connection whose backend had gone (they never
// reached one; Exec runs them once more on a new connection), and those after a failure of the
// connection itself. Failures are journalled after the chunk's results are in, each before its
// reader sees it. A request that stops while a chunk runs has its running statement cancelled;
// what follows answers cancelled, as it would have one by one, without a journal entry each.
#include <libpq-fe.h>

#include <algorithm>
#include <map>

#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/pipeline.h"
#include "internal/server/dbpg/prepared_texts.h"
#include "internal/server/dbpg/slot.h"

namespace tarvik::dbpg {
namespace {

// Statements sent together at most: bounds what a chunk's texts and results hold in memory.
constexpr size_t kChunk = 128;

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
    std::optional<Parameterized> form;  // sent out of line
    std::string key, name;              // its statement key and prepared name
    bool prepare = false;               // prepared in this chunk, before it runs
  };
  std::vector<Prepared> prepared(to - from);
  std::vector<PipelineStatement> statements;
  std::vector<size_t> sentIndex;  // chunk position of each statement sent
  const FilterMap noFilter;
  const bool stopped = stop_.stop_requested();
  auto& texts = PreparedTexts::Process();
  std::map<std::string, std::string, std::less<>> preparedHere;  // key to name, prepared in this chunk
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
    sentIndex.push_back(k);
    // Inside a transaction a statement that failed to prepare would end it: texts go filled.
    if (!tx_) p.form = Parameterize(b.sql, b.params, &noFilter, TimeZone());
    if (p.form) {
      p.key = StatementCache::Key(p.form->text, p.form->values.types);
      if (const std::string* cached = lease_.Pooled().statements.Find(p.key)) {
        p.name = *cached;
      } else if (auto here = preparedHere.find(p.key); here != preparedHere.end()) {
        p.name = here->second;
      } else if (texts.Note(p.key) == PreparedTexts::Use::Again) {
        p.name = lease_.Pooled().statements.NextName();
        p.prepare = true;
        preparedHere.emplace(p.key, p.name);
      } else {
        p.form.reset();
      }
    }
  }
  statements.reserve(sentIndex.size());
  for (size_t k : sentIndex) {
    const Prepared& p = prepared[k];
    PipelineStatement s;
    s.filled = &p.filled;
    if (p.form) {
      s.name = &p.name;
      s.values = &p.form->values;
      if (p.prepare) s.prepare = &p.form->text;
    }
    statements.push_back(s);
  }

  std::vector<PipelineResult> results;
  {
    std::stop_callback onStop(stop_, [this] { lease_.Cancel(); });
    results = RunPipelined(lease_, statements, stop_);
  }
  if (lease_ && PQpipelineStatus(lease_.get()) != PQ_PIPELINE_OFF) Discard();  // failed halfway: unusable

  // What was prepared here is the connection's from now on; what failed to is sent filled.
  std::vector<std::string> evicted;
  for (size_t s = 0; lease_ && s < results.size(); ++s) {
    const Prepared& p = prepared[sentIndex[s]];
    if (!p.prepare) continue;
    if (!results[s].prepareFailure) {
      if (auto out = lease_.Pooled().statements.Add(p.key, p.name)) evicted.push_back(std::move(*out));
    } else if (!BackendEnded(results[s].prepareFailure.get()) && PQstatus(lease_.get()) == CONNECTION_OK) {
      texts.MarkFilledOnly(p.key);
    }
  }

  // Chunk position to its result; the statements past the last result go the ordinary way.
  std::vector<ResultPtr*> resultOf(prepared.size(), nullptr);
  for (size_t s = 0; s < results.size(); ++s) resultOf[sentIndex[s]] = &results[s].result;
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
    const bool alone = !p.err && (!p.send || !r || ordinary || (!tx_ && BackendEnded(r->get())) ||
                                  SeveralStatements(r->get()) ||
                                  (p.form && (PlanInvalidated(r->get()) || ValueRefused(r->get()))));
    if (alone) {
      // Once the connection has failed or been replaced, the rest of the chunk goes one by one.
      if (p.send && (!r || BackendEnded(r->get()))) ordinary = true;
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
  for (const auto& name : evicted)
    if (lease_) RunStatement(lease_, "deallocate " + name);
}

}  // namespace tarvik::dbpg
