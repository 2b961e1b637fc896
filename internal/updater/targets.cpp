/*
 * Finds the project databases that lag behind a version and migrates one of them at a time.
 * SelectTargets opens a session per enabled entry and keeps those that Outdated accepts;
 * MigrateTarget later connects anew with the same connection text. It reads statements from the
 * reference session while running them on the target, all inside one transaction that also records
 * the version. Guard objects handle the way out, so the order in which they are declared matters.
 */
#include "internal/updater/targets.h"

#include "internal/updater/statements.h"
#include "pkg/global/convert.h"

namespace tarvik::updater {
namespace {

using global::Error;
using global::Status;

// Runs the maintenance reset when the target's migration ends, after its transaction is gone
// (an aborted transaction would refuse it).
class MaintenanceReset {
public:
  // Keeps references, so the session and the logger must both outlive this object.
  MaintenanceReset(PgSession& target, const logging::Logger& log) : target_(target), log_(log) {}
  ~MaintenanceReset() {
    // A destructor has no way to return the failure, so it is logged and the result of the
    // migration stays as it was.
    if (auto st = target_.Exec(std::string(kMaintenanceReset)); !st) {
      log_.Warn("не удалось снять режим обслуживания: " + st.error().Message());
    }
  }
  MaintenanceReset(const MaintenanceReset&) = delete;
  MaintenanceReset& operator=(const MaintenanceReset&) = delete;

private:
  PgSession& target_;
  const logging::Logger& log_;
};

// The recorded version when the database should be migrated to latest.
bool Outdated(PgSession& session, uint64_t latest) {
  // Whatever keeps the version from being read counts as not outdated: a failed query, no row, a
  // NULL cell or text that is no number.
  auto result = session.Query(std::string(kReadVersion), {});
  if (!result || result->rows.empty() || result->rows[0].size() < 2) return false;
  const Cell& version = result->rows[0][0];
  const Cell& dirty = result->rows[0][1];
  uint64_t value = 0;
  if (!version || !dirty || global::ParseUint64(*version, value) != std::errc()) return false;
  // PostgreSQL writes a true boolean as "t". With latest 120, a clean database at 100 qualifies,
  // while those at 0, 120 or 130 do not.
  return *dirty != "t" && value > 0 && value < latest;
}

Error MigrationError(const Error& e) {
  // For an error reported by the database the detail is added to the message. The original error
  // is passed along as well.
  if (const auto* db = e.Db()) return Error("ошибка выполнения запроса: " + db->message + " detail: " + db->detail, e);
  return Error("ошибка выполнения запроса: " + e.Message(), e);
}

}  // namespace

std::string TargetConnString(const settings::Database& db) {
  std::string text = db.ConnectionString();
  if (db.TLS.Enabled) {
    // The pairs hold pointers to the settings, so no path is copied. An empty path is skipped,
    // which leaves its key out of the connection text altogether.
    for (auto [key, value] : {std::pair{"sslrootcert", &db.TLS.RootCA}, std::pair{"sslcert", &db.TLS.CertFile},
                              std::pair{"sslkey", &db.TLS.KeyFile}}) {
      if (value->empty()) continue;
      text += std::string(" ") + key + "=";
      settings::AppendConnValue(text, *value);
    }
  }
  return text + " connect_timeout=10";
}

std::vector<settings::Database> SelectTargets(const std::vector<settings::Database>& databases, uint64_t latest) {
  std::vector<settings::Database> targets;
  for (const auto& db : databases) {
    if (db.Disabled) continue;
    // Entries are tried one after another, and the connection time-out in the text limits how long
    // an unreachable one delays the rest.
    auto session = PgSession::Connect(TargetConnString(db));
    if (session && Outdated(*session, latest)) targets.push_back(db);
  }
  return targets;
}

// Columns named sql, ord and srt give index 0. With none or several besides ord and srt the
// statement would be ambiguous, so the error lists the names found.
global::Expected<size_t> StatementColumn(const std::vector<std::string>& columns) {
  std::optional<size_t> found;
  size_t count = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == "ord" || columns[i] == "srt") continue;
    found = i;
    ++count;
  }
  if (count == 1) return *found;
  std::string names;
  for (const auto& c : columns) names += (names.empty() ? "" : ", ") + c;
  return Error("ошибка выполнения запроса получения списка миграций: a migration row needs exactly one column "
               "besides ord and srt, it has " + names);
}

Status MigrateTarget(PgSession& reference, const settings::Database& target, const std::string& version,
                     const logging::Logger& log) {
  auto conn = PgSession::Connect(TargetConnString(target));
  if (!conn) return Error("ошибка подключения к целевой базе: " + conn.error().Message(), conn.error());
  // Declared after conn and before tx: locals are destroyed in reverse, so tx goes first, then the
  // reset runs, and the connection it needs is still there.
  MaintenanceReset reset(*conn, log);

  auto rows = reference.Stream(MigrationQuery(), {target.Base}, {kTextOid});
  if (!rows) {
    return Error("ошибка выполнения запроса получения списка миграций: " + rows.error().Message(), rows.error());
  }
  auto column = StatementColumn(rows->Columns());
  if (!column) return column.error();

  (void)conn->Exec(std::string(kMaintenanceInsert));
  // The maintenance row was written before this point, outside the transaction, so other sessions
  // can see it during the migration and a rollback does not remove it.
  if (auto st = conn->BeginSerializable(); !st) {
    return Error("ошибка начала транзакции: " + st.error().Message(), st.error());
  }
  TxGuard tx(*conn);
  while (true) {
    auto row = rows->Next();
    // A read error midway leaves the function before Commit, as does a NULL or failing statement,
    // so the version is not recorded for a partial run.
    if (!row) return row.error();
    // A successful result without a row marks the end of the stream.
    if (!*row) break;
    const Cell& statement = (**row)[*column];
    if (!statement) return Error("cannot read a migration row: its statement is NULL");
    if (auto st = conn->Exec(*statement); !st) return MigrationError(st.error());
  }
  // Runs in the same transaction as the migrations, so the new version becomes visible together
  // with their changes.
  if (auto st = conn->Exec(VersionStatement(version)); !st) {
    return Error("ошибка выполнения запроса установки номера версии: " + st.error().Message(), st.error());
  }
  if (auto st = tx.Commit(); !st) return Error("ошибка фикзации транзакции: " + st.error().Message(), st.error());
  return {};
}

}  // namespace tarvik::updater
