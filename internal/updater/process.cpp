// The update run: the outdated databases, the archive, the temporary cluster with the reference
// database and its links, the migration of each database, and the report to the reference.

#include "internal/updater/archive.h"
#include "internal/updater/pg_session.h"
#include "internal/updater/pgutils/pgutils.h"
#include "internal/updater/program.h"
#include "internal/updater/statements.h"
#include "internal/updater/targets.h"
#include "internal/updater/temp_file.h"
#include "internal/updater/utils/utils.h"
#include "pkg/global/convert.h"
#include "pkg/global/text.h"
#include "pkg/gofmt/gofmt.h"

namespace tarvik::updater {
namespace {

using global::Error;
using global::Status;
using gofmt::Quote;

// The cause goes in twice: its message ends the new text, and the error itself is passed along as
// the cause.
Error Wrap(std::string_view text, const Error& cause) { return Error(std::string(text) + cause.Message(), cause); }

// Drops the temporary cluster when the run ends, whatever the outcome; a failed drop is ignored.
class ClusterDrop {
public:
  // Holds its own copy of the record, so the drop does not depend on the caller's variable.
  explicit ClusterDrop(pgutils::Cluster cluster) : cluster_(std::move(cluster)) {}
  ~ClusterDrop() { (void)pgutils::DropCluster(cluster_); }
  ClusterDrop(const ClusterDrop&) = delete;
  ClusterDrop& operator=(const ClusterDrop&) = delete;

private:
  pgutils::Cluster cluster_;
};

// psql as postgres on the cluster's socket, statements on standard input.
Status Psql(const pgutils::Cluster& cluster, const std::string& database, const std::string& input,
            const pgutils::Secrets& secrets) {
  // Without ON_ERROR_STOP psql reading a script carries on after a failed statement and exits with
  // 0, which would pass for success here. -X skips the startup files, so local settings cannot
  // change the run.
  std::vector<std::string> args{"-X", "-v", "ON_ERROR_STOP=1", "-h", cluster.SocketDir, "-p", cluster.Port};
  // Without a name psql picks its default database; creating the role needs no particular one, as
  // roles belong to the whole cluster.
  if (!database.empty()) args.insert(args.end(), {"-d", database});
  if (auto out = pgutils::RunAsPostgresWithStdin("psql", args, input, secrets); !out) return out.error();
  return {};
}

void LogNotice(const logging::Logger& logger, const Notice& n) {
  std::string extra;
  // 00000 is the code for success and says nothing, so it is left out. Code 01000 with detail "x"
  // gives "NOTICE: text (code: 01000, detail: x)".
  if (!n.sqlstate.empty() && n.sqlstate != "00000") extra = "code: " + n.sqlstate;
  if (!n.detail.empty()) extra += (extra.empty() ? "" : ", ") + ("detail: " + n.detail);
  logger.Info("NOTICE: " + n.message + (extra.empty() ? "" : " (" + extra + ")"));
}

// The cluster's port as a connection setting.
global::Expected<uint16_t> ClusterPort(const std::string& port) {
  uint64_t value = 0;
  // The range is checked before the cast, which would otherwise turn 65536 into port 0.
  if (global::ParseUint64(port, value) != std::errc() || value > 65535) {
    return Error("ошибка парсирования строки подключения: invalid port " + Quote(port));
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

global::Expected<uint64_t> ParseVersion(std::string_view text) {
  uint64_t value = 0;
  const std::errc ec = global::ParseUint64(text, value);
  if (ec == std::errc()) return value;
  // A number too large for 64 bits gets its own message, apart from text that is not a number.
  if (ec == std::errc::result_out_of_range) return Error("номер версии " + Quote(text) + " вне диапазона");
  return Error("неверный номер версии " + Quote(text));
}

// Runs the whole update in order and returns at the first failure. Cleanup rests on the order of
// the locals: the connection is declared after the cluster guard, so it closes before the cluster
// is dropped, on success and on error alike.
Status Program::Process() const {
  const logging::Logger& log = mLogger;
  auto info = CheckUpdates();
  if (!info) return Wrap("ошибка получения информации о последней версии обновлений на сервере: ", info.error());
  const std::string version = info->Latest.Version;
  log.Info("Последняя версия обновлений на сервере: " + Quote(version));
  // Parsed before anything is downloaded or created. The number serves to pick the targets; the
  // text goes on into the cluster name, the migrations and the final report.
  auto latest = ParseVersion(version);
  if (!latest) return latest.error();

  const std::vector<settings::Database> targets = SelectTargets(mConfig->Opts().Databases, *latest);
  // Having nothing to update counts as success and ends the run before the download.
  if (targets.empty()) {
    log.Info("Отсутствуют базы для обновления");
    return {};
  }
  std::string ids;
  for (const auto& t : targets) ids += (ids.empty() ? "" : ",") + t.Id;
  log.Info("Требуется обновить базы: " + ids);
  log.Info("Скачивание архива с обновлениями");

  auto download = TempFile::Create("download-");
  if (!download) return Wrap("ошибка создания временного файла: ", download.error());
  if (auto st = DownloadFile(info->Latest.File, download->fd(), download->path()); !st) return st;
  log.Info("Архив с обновлениями скачан во временный файл " + Quote(download->path()));
  log.Info("Распаковка архива с обновлениями");
  auto archive = ZipArchive::Open(download->path());
  if (!archive) return archive.error();
  auto dump = TempFile::Create("dump-");
  if (!dump) return Wrap("ошибка создания временного файла: ", dump.error());
  if (auto st = archive->CopyEntry("templates/ethalon.dump", dump->fd()); !st) return st;
  log.Info("Обновление распаковано во временный файл " + Quote(dump->path()));
  // pg_restore runs as postgres and has to read this file, which was created by the current
  // process.
  if (auto st = utils::Chown("postgres", dump->path()); !st) return st;

  // Version 120 gives "update_120". The name depends on the version alone, so a repeated run finds
  // what an interrupted one left behind.
  const std::string name = "update_" + version;
  const std::string quotedName = Quote(name);
  log.Info("Создание кластера " + quotedName);
  // A leftover with this name and version would make the creation below fail. The branch is taken
  // only when the lookup succeeds; any lookup error, "not found" included, goes on to the
  // creation.
  if (auto leftover = pgutils::FindCluster(name, mOptions.clusterVersion)) {
    if (auto st = pgutils::DropCluster(*leftover); !st) return Wrap("ошибка удаления кластера: ", st.error());
  }
  // Directory, socket and port are left to the tool; the code below uses the values from the
  // returned record.
  auto cluster = pgutils::CreateCluster(name, mOptions.clusterVersion, "", "", "");
  if (!cluster) return Wrap("ошибка создания кластера: ", cluster.error());
  // Placed between creation and start: from here on each return drops the cluster, even when it
  // fails to start.
  ClusterDrop dropCluster(*cluster);
  log.Info("Кластер " + quotedName + " создан");

  log.Info("Запуск кластера " + quotedName);
  if (auto st = pgutils::StartCluster(*cluster); !st) return Wrap("ошибка запуска кластера: ", st.error());
  log.Info("Кластер " + quotedName + " запущен");

  log.Info("Подготовка кластера " + quotedName);
  // The role lives only in the temporary cluster: without a configured password a fresh one serves.
  std::string rolePassword = mConfig->Opts().Updater.ProjectRole.Password;
  if (rolePassword.empty()) rolePassword = global::RandomString(32);
  // The same role password serves the role, the loopback link and the reference connection. The
  // targets' passwords enter the link statements, so a failing one must not bring them into the
  // error.
  pgutils::Secrets secrets{rolePassword};
  for (const auto& t : targets) secrets.push_back(t.Password);
  if (auto st = Psql(*cluster, "", CreateRoleStatement(rolePassword), secrets); !st) {
    return Wrap("ошибка создания роли tarvik: ", st.error());
  }
  // With -C, template1 is only the database to connect to first: pg_restore creates the database
  // named in the dump and restores into that one.
  if (auto out = pgutils::RunAsPostgres("pg_restore", {"-h", cluster->SocketDir, "-p", cluster->Port, "-C", "-d",
                                                       "template1", "-F", "custom", dump->path()});
      !out) {
    return Wrap("ошибка восстановления дампа: ", out.error());
  }
  // The first link leads back to the reference database itself, over localhost and the cluster's
  // port; the rest lead to the target databases.
  std::vector<Link> links{{std::string(kLoopbackServer), std::string(kReferenceDatabase), "localhost", cluster->Port,
                           std::string(kProjectRole), rolePassword}};
  for (const auto& t : targets) links.push_back({t.Base, t.Base, t.Host, std::to_string(t.Port), t.User, t.Password});
  // The link statements run inside the reference database, so they have to follow the restore.
  // Each link gets its own psql run, and the first failure ends the update.
  for (const auto& link : links) {
    if (auto st = Psql(*cluster, std::string(kReferenceDatabase), LinkBlock(link), secrets); !st) {
      return Wrap("ошибка настройки базы: ", st.error());
    }
  }
  log.Info("Кластер " + quotedName + " подготовлен");
  log.Info("Начало обновления");

  auto port = ClusterPort(cluster->Port);
  if (!port) return port.error();
  // Unlike the psql calls, which go through the socket as postgres, this connection uses localhost
  // and logs in as the project role with its password.
  settings::Database refSettings;
  refSettings.Host = "localhost";
  refSettings.Port = *port;
  refSettings.Base = std::string(kReferenceDatabase);
  refSettings.User = std::string(kProjectRole);
  refSettings.Password = rolePassword;
  const std::string refConn = refSettings.ConnectionString();
  // Checked apart from connecting, so an unreadable connection string is reported differently from
  // a server that refuses.
  if (auto st = PgSession::CheckConnString(refConn); !st) return st;
  auto reference = PgSession::Connect(refConn);
  if (!reference) return Wrap("ошибка подключения к базе: ", reference.error());
  // Set before the migrations, so notices raised on this connection while they run are logged. The
  // lambda keeps a reference to log, which is bound to the program's logger and not to a local
  // object.
  reference->OnNotice([&log](const Notice& n) { LogNotice(log, n); });

  // Targets are migrated one after another over the same reference connection. The first error
  // ends the loop, and then the report below is not sent.
  for (const auto& target : targets) {
    if (auto st = MigrateTarget(*reference, target, version, log); !st) return st;
  }

  if (auto st = reference->BeginSerializable(); !st) return Wrap("ошибка начала транзакции: ", st.error());
  // Created only once the transaction is open; a failed query below then rolls it back on return.
  TxGuard tx(*reference);
  std::vector<std::string> bases;
  for (const auto& t : targets) bases.push_back(t.Base);
  // One call covers all targets: their base names are bound as a single array parameter, with the
  // version as the second. The type oids are given, so the server need not infer them.
  if (auto r = reference->Query(std::string(kSyncAll), {TextArray(bases), version}, {kTextArrayOid, kTextOid}); !r) {
    return Wrap("ошибка выполнения хранимой процедуры: ", r.error());
  }
  // A serializable transaction can still be refused at commit, so success is logged only after
  // this check.
  if (auto st = tx.Commit(); !st) return Wrap("ошибка фикзации транзакции: ", st.error());
  log.Info("Обновление завершено успешно");
  return {};
}

}  // namespace tarvik::updater
