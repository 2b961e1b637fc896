/*
 * Implements the jobs that work on the database alone, each as a body run by RunJob on connections
 * it takes for itself. Two jobs delete rows by age; the third turns its payload into a single
 * select of a function. Because a function name cannot be bound as a parameter,
 * IsPlainFunctionName must accept it before it is joined to the SQL text.
 */
#include "internal/server/jobs/housekeeping.h"

#include "internal/server/dbpg/conn.h"
#include "internal/server/jobs/job.h"
#include "pkg/global/utf8.h"
#include "pkg/gofmt/gofmt.h"

namespace tarvik::jobs {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Non-ASCII characters count as letters, as in PostgreSQL's lexer; invalid UTF-8 does not.
bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  // DecodeUtf8 moves i past a whole non-ASCII character, while ASCII bytes are stepped over by the
  // increment at the end.
  for (size_t i = 0; i < s.size();) {
    const bool first = i == 0;
    const char c = s[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      size_t start = i;
      char32_t cp = global::DecodeUtf8(s, i);
      // U+FFFD may also be written in the text itself, as three bytes; only a replacement
      // character that consumed a single byte marks a broken sequence.
      if (cp == U'\uFFFD' && i - start == 1) return false;
      continue;
    }
    const bool ok = IsAsciiLetter(c) || c == '_' || (!first && ((c >= '0' && c <= '9') || c == '$'));
    if (!ok) return false;
    ++i;
  }
  return true;
}

}  // namespace

bool IsPlainFunctionName(std::string_view name) {
  if (name.ends_with("()")) name.remove_suffix(2);
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return IsIdentifier(name);
  // Only the first dot splits the name: "a.b.c" gives "a" and "b.c", and the second part fails
  // because a dot is no identifier character. An empty side, as in ".f" or "s.", fails too.
  return IsIdentifier(name.substr(0, dot)) && IsIdentifier(name.substr(dot + 1));
}

void DeleteExpiredTokens(const common::IProgram& prog, const std::string& payload, const std::string& databaseId) {
  // The payload is neither used nor traced here, as the spec leaves tracePayload false.
  RunJob(prog, databaseId, {"DeleteExpiredTokens"}, payload, [&](const logging::EntryBuilder& log) {
    auto c = dbpg::NewConnection({}, databaseId);
    if (!c) return LogConnectError(log, c.error());
    c->Add("delete from code_access_token where expires_at < now() - interval '30 days'");
    // A failure here ends the body, so the media sessions are then left for a later run.
    if (auto st = c->Exec(dbpg::QueryType::Delete); !st) return log.Error(st.error().Message());
    // A media session's history is kept a week after it expires.
    c->Add("delete from code_access_media where expires_at < now() - interval '7 days'"
           " or (revoked and created_at < now() - interval '30 days')");
    if (auto st = c->Exec(dbpg::QueryType::Delete); !st) log.Error(st.error().Message());
  });
}

void CleanFS(const common::IProgram& prog, const std::string& payload, const std::string& databaseId) {
  RunJob(prog, databaseId, {"CleanFS"}, payload, [&](const logging::EntryBuilder& log) {
    // Both connections before any statement, as one lease.
    auto conns = dbpg::NewConnections({}, databaseId, 2);
    if (!conns) return LogConnectError(log, conns.error());
    // The selected rows are read from this connection throughout the loop, so the deletes go
    // through the other one and leave the result in place.
    auto& rows = (*conns)[0];
    auto& deletes = (*conns)[1];
    rows.Add("select * from linked_files where max_lifetime < current_timestamp - interval '1 day'");
    if (auto st = rows.Exec(dbpg::QueryType::Select); !st) return log.Error(st.error().Message());
    if (rows.Count == 0) return log.Info("нет файлов для обработки");
    // Result rows are numbered from 1 to Count inclusive.
    for (int i = 1; i <= rows.Count; ++i) {
      deletes.Add("delete from linked_files where id = :id");
      deletes.SetParam("id", rows.Vls(i, "id"));
      // A failed delete is logged and the loop goes on, so one record does not hold back the rest.
      if (auto st = deletes.Exec(dbpg::QueryType::Delete); !st) log.Error(st.error().Message());
    }
  });
}

void ExecStoredProc(const common::IProgram& prog, const std::string& payload, const std::string& databaseId) {
  RunJob(prog, databaseId, {"ExecStoredProc", true}, payload, [&](const logging::EntryBuilder& log) {
    auto options = models::DecodeJson<StoredProcOptions>(payload);
    if (!options) return log.Error(options.error().Message());
    auto c = dbpg::NewConnection({}, databaseId);
    if (!c) return LogConnectError(log, c.error());
    std::string_view name = options->FuncName;
    if (!IsPlainFunctionName(name)) return log.Error("недопустимое имя функции " + gofmt::Quote(name));
    // The parentheses are taken off and put back by the statement, so "s.f" and "s.f()" both run
    // as "select s.f()".
    if (name.ends_with("()")) name.remove_suffix(2);
    // The checked name is the only text of the payload in the statement.
    c->Add("select " + std::string(name) + "()");
    if (auto st = c->Exec(dbpg::QueryType::Select); !st) log.Error(st.error().Message());
  });
}

}  // namespace tarvik::jobs
