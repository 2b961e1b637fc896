/*
 * Answers questions put to the database as SQL texts, either looked up by title or given by the
 * caller. A single question takes a connection, loads or adds its text, binds the parameters, runs
 * it and reads the first cell. A batch first collects all its texts on one connection, then sends
 * the statements together and sorts the answers back to their questions. Failures travel inside
 * the results, next to a false or empty value.
 */
#include "internal/server/common/named_query.h"

#include <map>

namespace tarvik::common {

global::Status RunNamed(dbpg::Conn& conn, std::string_view title, const dbpg::ParamMap& params, dbpg::QueryType kind,
                        const dbpg::SqlContext* ctx) {
  // The load puts the text into the connection's buffer, which Exec then runs, so it has to
  // precede the binding and the run.
  dbpg::GetSql(conn, title, ctx);
  for (const auto& [name, value] : params) conn.SetParam(name, value);
  return conn.Exec(kind);
}

namespace {

// Runs q on a connection of its own and reads the answer from it before giving it back.
template <class T, class Read>
global::Result<T> Ask(const Question& q, const ConnSource& db, Read read) {
  // The connection stays in this scope until read has returned, because the cell is read from the
  // connection itself. Every early return carries an empty T with the error.
  auto conn = db.Take();
  if (!conn) return {T{}, conn.error()};
  if (q.title.empty()) {
    conn->Add(q.text);
    for (const auto& [name, value] : q.params) conn->SetParam(name, value);
    if (auto st = conn->Exec(q.kind); !st) return {T{}, st.error()};
    return {read(*conn), std::nullopt};
  }
  if (auto st = RunNamed(*conn, q.title, q.params, q.kind); !st) return {T{}, st.error()};
  return {read(*conn), std::nullopt};
}

}  // namespace

global::Result<bool> AskFlag(const Question& q, const ConnSource& db) {
  return Ask<bool>(q, db, [](const dbpg::Conn& c) { return c.Vlb(1, 1); });
}

global::Result<std::string> AskText(const Question& q, const ConnSource& db) {
  // Count is tested first so that an answer without rows never reaches the cell reader.
  return Ask<std::string>(q, db, [](const dbpg::Conn& c) { return c.Count == 0 ? std::string() : c.Vls(1, 1); });
}

std::vector<global::Result<bool>> AskFlags(const std::vector<Question>& qs, const ConnSource& db) {
  // Sized up front so that each answer sits at its question's index, whatever fails in between.
  std::vector<global::Result<bool>> out(qs.size(), {false, std::nullopt});
  if (qs.empty()) return out;
  auto conn = db.Take();
  if (!conn) {
    for (auto& r : out) r.error = conn.error();
    return out;
  }
  // One load a title: the questions of one batch read one version of its text.
  std::map<std::string_view, global::Expected<std::string>, std::less<>> texts;
  // A failed load is remembered like a good one: a missing title is looked up once and its error
  // goes to each question that names it. References into the map stay valid while later titles are
  // added.
  auto textOf = [&](std::string_view title) -> const global::Expected<std::string>& {
    auto it = texts.find(title);
    if (it != texts.end()) return it->second;
    dbpg::GetSql(*conn, title);
    global::Expected<std::string> text = conn->Err ? global::Expected<std::string>(*conn->Err)
                                                   : global::Expected<std::string>(conn->Sql());
    // The connection is reused, so the loaded text and any load error are cleared; otherwise they
    // would carry over into the next load or the batch.
    conn->SetBuffer({});
    conn->Err.reset();
    return texts.emplace(title, std::move(text)).first->second;
  };
  std::vector<dbpg::Batched> batch;
  // Maps a batch position to a question index, as failed loads leave gaps: if question 1 of 0, 1,
  // 2 fails to load, asked is {0, 2} and batch answer 1 goes to out[2].
  std::vector<size_t> asked;
  for (size_t i = 0; i < qs.size(); ++i) {
    const Question& q = qs[i];
    std::string sql;
    if (q.title.empty()) {
      sql = q.text;
    } else {
      const auto& text = textOf(q.title);
      if (!text) {
        out[i].error = text.error();
        continue;
      }
      sql = *text;
    }
    batch.push_back({std::move(sql), q.params, q.kind});
    asked.push_back(i);
  }
  conn->ExecPipelined(batch, [&](size_t k) {
    auto& r = out[asked[k]];
    if (conn->Err)
      r.error = *conn->Err;
    else
      r.value = conn->Vlb(1, 1);
  });
  return out;
}

}  // namespace tarvik::common
