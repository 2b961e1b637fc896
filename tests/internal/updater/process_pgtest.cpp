/*
 * Runs the whole update, Program::Process, against real PostgreSQL databases, a temporary cluster
 * and an S3 bucket. A test prepares target databases, adds migration rows to the shared reference
 * database, publishes its archive in the bucket and calls Run. Run builds a program from settings
 * made in code and returns the status, the log and whether the scratch directory ended empty; the
 * tests then query the targets. As the reference database outlives a single test, SetUp clears its
 * rows and settings first. Successful and failed runs alike are expected to leave no cluster and
 * no scratch file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/updater/pgutils/pgutils.h"
#include "internal/updater/program.h"
#include "internal/updater/statements.h"
#include "tests/internal/updater/cluster_env.h"
#include "tests/internal/updater/update_kit.h"
#include "tests/pkg/logging/recording_hook.h"
#include "tests/support/update_bucket.h"

namespace tarvik::updater {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::UpdateTarget;

// The maintainer id expected in the updater's own maintenance rows; the rows inserted by the tests
// get random ids.
constexpr const char* kUpdater = "3aa7fbd3-ade3-4398-8d07-b16cc7133676";
// Every character that could end a literal, a dollar quote or a psql line, or fill a placeholder.
const std::string kNastyPassword = "p'w $$ {{.Host}}\n\\! touch X";
// Differs from the password above in its start and its file name, so a leak shows which of the two
// got out. Here a backslash also stands right before the line break.
const std::string kNastyRolePassword = "r'o $$ {{.Port}}\\\n\\! touch Y";

struct RunResult {
  global::Status status;
  std::vector<std::string> log;
  // Taken before Run deletes the directory; true when the program has removed its own scratch
  // files.
  bool tmpEmpty = false;
};

class ProcessTest : public ::testing::Test {
protected:
  // Built once for the suite. If sudo does not work, reference_ stays null, and SetUp then fails
  // each test with a message instead of dereferencing it.
  static void SetUpTestSuite() {
    if (!testing::PostgresSudoWorks()) return;
    reference_ = testing::ReferenceDatabase::Create();
  }
  static void TearDownTestSuite() { reference_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(reference_) << "the reference database could not be made";
    bucket_ = testing::UpdateBucket::Create();
    ASSERT_TRUE(bucket_);
    // Migration rows and settings of an earlier test would otherwise take part in this one.
    reference_->Db().Exec("truncate pconf.migration_rows, pconf.settings");
    // Cuts update_ off the generated name and keeps the rest: from update_912 the version would be
    // 912, and the cluster the program makes for it is update_912 again.
    version_ = testing::TestClusterName().substr(std::string("update_").size());
  }
  void TearDown() override { testing::DropTestCluster("15", "update_" + version_); }

  // An empty base gives the database name t_upd_ plus id, so erp becomes t_upd_erp. The log lists
  // outdated databases by id, while the final sync_all notice carries the base.
  std::unique_ptr<UpdateTarget> Target(const std::string& id, std::optional<std::string> version, bool dirty = false,
                                       const std::string& base = "", const std::string& password = "pw-of-target") {
    auto t = UpdateTarget::Create(id, base.empty() ? "t_upd_" + id : base, password);
    t->SetVersion(version, dirty);
    return t;
  }
  // Uploads the archive under the very key that the description names, so a run that reads the
  // description finds the object.
  void Publish(const std::string& version, const std::string& archive) {
    bucket_->Put("u/" + version + ".zip", archive);
    bucket_->PutInfo(version, "u/" + version + ".zip");
  }

  // Process with a fresh TMPDIR that postgres can enter.
  RunResult Run(const std::vector<settings::Database>& databases, const std::string& rolePassword = "",
                const std::string& clusterVersion = "15") {
    auto config = std::make_shared<settings::Config>("tarvik-updater", "/nonexistent", "/nonexistent", "");
    bucket_->Configure(config->Opts().Updater.S3);
    config->Opts().Databases = databases;
    config->Opts().Updater.ProjectRole.Password = rolePassword;
    logging::Logger logger(false);
    auto hook = std::make_shared<testing::RecordingHook>();
    logger.AddHook(hook);
    ProgramOptions options;
    options.clusterVersion = clusterVersion;
    auto program = NewProgram({{"tarvik-updater", "run"}}, config, logger, std::nullopt, options);
    EXPECT_TRUE(program) << program.error().Message();
    if (!program) return {};

    std::string tmpl = "/tmp/tarvik-updtmp-XXXXXX";
    // mkdtemp makes the directory with mode 0700; without the chmod the postgres user could not
    // enter it.
    const std::string tmp = ::mkdtemp(tmpl.data());
    ::chmod(tmp.c_str(), 0755);
    const char* old = std::getenv("TMPDIR");
    // Copied because setenv may change the storage getenv points to; after this, old only tells
    // whether the variable was set.
    const std::string oldValue = old ? old : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    RunResult result;
    result.status = (*program)->Process();
    if (old) ::setenv("TMPDIR", oldValue.c_str(), 1);
    else ::unsetenv("TMPDIR");
    // Must come before remove_all, which deletes the evidence.
    result.tmpEmpty = std::filesystem::is_empty(tmp);
    std::filesystem::remove_all(tmp);
    result.log = hook->Messages();
    return result;
  }
  static std::string Error(const RunResult& r) { return r.status ? "(no error)" : r.status.error().Message(); }
  bool ClusterLeft() const { return static_cast<bool>(pgutils::FindCluster("update_" + version_, "15")); }

  static std::unique_ptr<testing::ReferenceDatabase> reference_;
  std::unique_ptr<testing::UpdateBucket> bucket_;
  std::string version_;  // 9 and random digits: the cluster is update_9...
};

std::unique_ptr<testing::ReferenceDatabase> ProcessTest::reference_;

TEST_F(ProcessTest, NothingOutdatedEndsWithoutDownloadOrCluster) {
  // Each database is passed over for its own reason: disabled, version 0, already at or above the
  // latest, dirty, null version, no version row, no version table and, added last, unreachable.
  auto disabled = Target("disabled", "41");
  auto zero = Target("zero", "0");
  auto latest = Target("latest", version_);
  auto above = Target("above", std::to_string(std::stoull(version_) + 1));
  auto dirty = Target("dirty", "41", true);
  auto null = Target("null", std::nullopt);
  auto noRow = Target("norow", "41");
  noRow->Db().Exec("delete from schema_migrations");
  auto noTable = Target("notable", "41");
  noTable->Db().Exec("drop table schema_migrations");
  std::vector<settings::Database> dbs;
  for (auto* t : {disabled.get(), zero.get(), latest.get(), above.get(), dirty.get(), null.get(), noRow.get(), noTable.get()})
    dbs.push_back(t->Entry());
  dbs[0].Disabled = true;
  settings::Database unreachable = settings::NewDatabase("unreachable");
  unreachable.Port = 1;
  dbs.push_back(unreachable);
  // The archive the description names is not there: fetching it would fail the run.
  bucket_->PutInfo(version_, "u/missing.zip");

  testing::SudoLog sudo;
  auto r = Run(dbs);
  ASSERT_TRUE(r.status) << Error(r);
  // The exact list of two lines also shows that the skipped databases, even the unreachable one,
  // add nothing to the log.
  EXPECT_THAT(r.log, ElementsAre("Последняя версия обновлений на сервере: \"" + version_ + "\"",
                                 "Отсутствуют базы для обновления"));
  EXPECT_TRUE(sudo.Lines().empty());
  EXPECT_TRUE(r.tmpEmpty);
}

TEST_F(ProcessTest, VersionsThatAreNoPlainNumberEndTheRunAfterTheyAreLogged) {
  // The last case is 2 to the 64th, one more than an unsigned 64-bit number can hold, and gets its
  // own out-of-range error.
  struct Case {
    std::string version, error;
  } cases[] = {
      {"2a", "неверный номер версии \"2a\""},
      {"-1", "неверный номер версии \"-1\""},
      {"", "неверный номер версии \"\""},
      {" 5", "неверный номер версии \" 5\""},
      {"18446744073709551616", "номер версии \"18446744073709551616\" вне диапазона"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    bucket_->PutInfo(c.version, "u/x.zip");
    // No databases are needed: the version is refused before their absence could end the run
    // successfully.
    auto r = Run({});
    EXPECT_EQ(Error(r), c.error);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), "Последняя версия обновлений на сервере: \"" + c.version + "\"");
  }
}

TEST_F(ProcessTest, AnUnreadableDescriptionIsReported) {
  // The bucket has no info.json yet, so the S3 error text is passed on behind the updater's own
  // prefix.
  auto missing = Run({});
  EXPECT_EQ(Error(missing), "ошибка получения информации о последней версии обновлений на сервере: S3 GET " +
                                bucket_->Name() + "/info.json: status 404 NoSuchKey: The specified key does not exist.");
  // Valid JSON, but the version is a number; it is refused rather than converted.
  bucket_->Put("info.json", R"({"latest":{"version":42,"file":"u/42.zip"}})");
  auto number = Run({});
  EXPECT_EQ(Error(number), "ошибка получения информации о последней версии обновлений на сервере: cannot decode the "
                           "update description: \"latest\": \"version\" is not a text");
}

// Leading zeros: the text names the cluster, its value selects the databases. The major version
// 17 of a release is not installed here, so the run stops when it would make the cluster.
TEST_F(ProcessTest, LeadingZerosAndAMissingClusterVersion) {
  auto five = Target("five", "5");
  auto seven = Target("seven", "7");
  // The run ends before the restore, so the content of the dump does not matter.
  Publish("007", testing::ZipOf({{"templates/ethalon.dump", "not a dump"}}));
  testing::SudoLog sudo;
  auto r = Run({five->Entry(), seven->Entry()}, "", "17");
  EXPECT_THAT(Error(r), StartsWith("ошибка создания кластера: command failed: exit status 1, stderr: "));
  // 007 counts as 7: five is at 5 and outdated, seven is at 7 and not listed.
  EXPECT_THAT(r.log, Contains("Требуется обновить базы: five"));
  EXPECT_THAT(r.log, Contains("Создание кластера \"update_007\""));
  EXPECT_THAT(sudo.Lines(), Contains("-u postgres pg_createcluster 17 update_007"));
  EXPECT_FALSE(pgutils::FindCluster("update_007", "17"));
  EXPECT_TRUE(r.tmpEmpty);
  // The version statement writes the text; PostgreSQL reads 007 as 7.
  five->Db().Exec("alter table schema_migrations owner to postgres");
  five->Db().ExecScript(VersionStatement("007"));
  EXPECT_EQ(five->Db().Scalar("select version from schema_migrations"), "7");
}

TEST_F(ProcessTest, MigratesEveryOutdatedDatabaseAndReportsThem) {
  auto erp = Target("erp", "41");
  auto erpTest = Target("erp_test", "41");
  auto disabled = Target("off", "41");
  // The comma and the double quote in the database name put the quoting to the test, both in SQL
  // and in the reported array.
  auto odd = Target("odd", "41", false, "t_upd,\"odd", kNastyPassword);
  // A maintenance opened by somebody else; the run must leave no active row, this one included.
  erp->Db().Exec("insert into sys_maintenance_mode (d_start, msg, maintainer) values (now(), 'admin', gen_random_uuid())");
  // srt orders before ord; within one function ord orders.
  reference_->AddRow("migration_functions", erp->Base(), "insert into migrated (step) values ('functions')", 1);
  // Position 9 among the schemas still runs before position 1 among the functions, so erp ends
  // with schemas,functions.
  reference_->AddRow("migration_schemas", erp->Base(), "insert into migrated (step) values ('schemas')", 9);
  // Row 2 is added before row 1, so insertion order cannot pass for ord. Row 1 also carries two
  // statements, which run in their written order.
  reference_->AddRow("migration_sys_sql", erpTest->Base(), "insert into migrated (step) values ('second')", 2);
  reference_->AddRow("migration_sys_sql", erpTest->Base(),
                     "insert into migrated (step) values ('first'); insert into migrated (step) values ('first+')", 1);
  reference_->Set("notices");
  Publish(version_, reference_->Archive());
  // A cluster of the same name left by an interrupted run.
  ASSERT_TRUE(pgutils::CreateCluster("update_" + version_, "15", "", "", ""));

  std::vector<settings::Database> dbs{erp->Entry(), erpTest->Entry(), disabled->Entry(), odd->Entry()};
  dbs[2].Disabled = true;
  // Started after the leftover cluster was made, so that its creation is not taken for the run's
  // own when drop and create are compared below.
  testing::SudoLog sudo;
  auto r = Run(dbs);
  ASSERT_TRUE(r.status) << Error(r);

  const std::string q = "\"update_" + version_ + "\"";
  EXPECT_THAT(r.log, Contains("Требуется обновить базы: erp,erp_test,odd"));
  EXPECT_THAT(r.log, Contains("Кластер " + q + " подготовлен"));
  EXPECT_EQ(r.log.back(), "Обновление завершено успешно");
  for (auto* t : {erp.get(), erpTest.get(), odd.get()}) {
    SCOPED_TRACE(t->Base());
    // The version is still 41 in this notice: the links are set up before the target is migrated.
    EXPECT_THAT(r.log, Contains("NOTICE: links of " + t->Base() + ": version 41, loopback rows 4"));
    EXPECT_EQ(t->Db().Scalar("select version || ' ' || dirty from schema_migrations"), version_ + " false");
    EXPECT_EQ(t->Db().Scalar("select count(*) from sys_maintenance_mode where msg = 'Обновление системы' and "
                             "maintainer = '" + std::string(kUpdater) + "' and not act"),
              "1");
    EXPECT_EQ(t->Db().Scalar("select count(*) from sys_maintenance_mode where act"), "0");
  }
  EXPECT_THAT(r.log, Contains("NOTICE: m"));
  EXPECT_THAT(r.log, Contains("NOTICE: m (detail: d)"));
  EXPECT_THAT(r.log, Contains("NOTICE: w (code: 01000)"));
  EXPECT_EQ(erp->Db().Scalar("select string_agg(step, ',' order by id) from migrated"), "schemas,functions");
  EXPECT_EQ(erpTest->Db().Scalar("select string_agg(step, ',' order by id) from migrated"), "first,first+,second");
  // A database without migration rows gets the new version but no steps.
  EXPECT_EQ(odd->Db().Scalar("select count(*) from migrated"), "0");
  EXPECT_EQ(disabled->Db().Scalar("select version from schema_migrations"), "41");
  // PostgreSQL itself writes the expected array text, so the quoting of the odd name matches the
  // notice exactly.
  const std::string names = erp->Db().Scalar("select array[$1, $2, $3]::text", {erp->Base(), erpTest->Base(), odd->Base()});
  EXPECT_THAT(r.log, Contains("NOTICE: sync_all " + names + " " + version_));

  // The leftover cluster was dropped before the new one was made; nothing stays.
  const auto calls = sudo.Lines();
  const auto drop = std::find(calls.begin(), calls.end(), "-u postgres pg_dropcluster --stop 15 update_" + version_);
  const auto create = std::find(calls.begin(), calls.end(), "-u postgres pg_createcluster 15 update_" + version_);
  // An absent call would be calls.end(), so both are checked before their positions are compared.
  EXPECT_TRUE(drop != calls.end() && create != calls.end() && drop < create);
  EXPECT_FALSE(ClusterLeft());
  EXPECT_TRUE(r.tmpEmpty);
  // Passwords reached neither the command lines nor psql's shell escape.
  EXPECT_THAT(sudo.Text(), AllOf(Not(HasSubstr("p'w")), Not(HasSubstr("touch"))));
  // Commands run in /, so a touch X escaping from the password would create /X.
  EXPECT_FALSE(std::filesystem::exists("/X"));
}

TEST_F(ProcessTest, AFailingTargetStopsTheRunAndEndsItsMaintenance) {
  auto first = Target("first", "41");
  auto second = Target("second", "41");
  auto third = Target("third", "41");
  // Both later targets start with an open maintenance row: the second shows that the run closes
  // it, the third that a target not yet reached keeps it.
  for (auto* t : {second.get(), third.get()}) {
    t->Db().Exec("insert into sys_maintenance_mode (d_start, msg, maintainer) values (now(), 'admin', gen_random_uuid())");
  }
  reference_->AddRow("migration_schemas", first->Base(), "insert into migrated (step) values ('one')", 1);
  reference_->AddRow("migration_schemas", second->Base(), "insert into migrated (step) values ('two')", 1);
  // The functions step fails after the schemas step has inserted two, so the count of 0 below
  // shows that the earlier step was rolled back with it.
  reference_->AddRow("migration_functions", second->Base(),
                     "do $$ begin raise exception 'broken step' using detail = 'the detail'; end $$", 1);
  reference_->AddRow("migration_schemas", third->Base(), "insert into migrated (step) values ('three')", 1);
  Publish(version_, reference_->Archive());

  auto r = Run({first->Entry(), second->Entry(), third->Entry()}, kNastyRolePassword);
  EXPECT_EQ(Error(r), "ошибка выполнения запроса: broken step detail: the detail");
  // The first target was finished before the failure and keeps its migration.
  EXPECT_EQ(first->Db().Scalar("select version || ' ' || (select count(*) from migrated) from schema_migrations"),
            version_ + " 1");
  EXPECT_EQ(second->Db().Scalar("select version || ' ' || (select count(*) from migrated) from schema_migrations"),
            "41 0");
  EXPECT_EQ(second->Db().Scalar("select count(*) from sys_maintenance_mode where act"), "0");
  // The administrator's row and the updater's own: neither the new row nor the closing is undone
  // with the failed migration.
  EXPECT_EQ(second->Db().Scalar("select count(*) from sys_maintenance_mode"), "2");
  EXPECT_EQ(third->Db().Scalar("select version || ' ' || (select count(*) from migrated) from schema_migrations"),
            "41 0");
  EXPECT_EQ(third->Db().Scalar("select count(*) || ' ' || bool_and(act) from sys_maintenance_mode"), "1 true");
  EXPECT_THAT(r.log, Not(Contains(StartsWith("NOTICE: sync_all"))));
  EXPECT_FALSE(ClusterLeft());
  EXPECT_TRUE(r.tmpEmpty);
  EXPECT_FALSE(std::filesystem::exists("/Y"));
}

TEST_F(ProcessTest, ARefusedReportLeavesTheTargetsMigrated) {
  auto only = Target("only", "41");  // no migration rows: maintenance, version and reset all the same
  reference_->Set("sync_all_fails");
  Publish(version_, reference_->Archive());
  auto r = Run({only->Entry()});
  EXPECT_EQ(Error(r), "ошибка выполнения хранимой процедуры: sync refused");
  // The report runs after the targets have been committed, so its refusal cannot undo them.
  EXPECT_EQ(only->Db().Scalar("select version || ' ' || dirty from schema_migrations"), version_ + " false");
  EXPECT_EQ(only->Db().Scalar("select count(*) || ' ' || bool_or(act) from sys_maintenance_mode"), "1 false");
  EXPECT_FALSE(ClusterLeft());
  EXPECT_TRUE(r.tmpEmpty);
}

TEST_F(ProcessTest, AnArchiveWithoutTheDumpFailsAtTheRestore) {
  auto only = Target("only", "41");
  // False leaves the dump out of the archive, so the download succeeds and the restore is the
  // first step to miss it.
  Publish(version_, reference_->Archive(false));
  auto r = Run({only->Entry()});
  EXPECT_THAT(Error(r), StartsWith("ошибка восстановления дампа: command failed: exit status 1, stderr: "));
  EXPECT_EQ(only->Db().Scalar("select version from schema_migrations"), "41");
  EXPECT_FALSE(ClusterLeft());
  EXPECT_TRUE(r.tmpEmpty);
}

TEST_F(ProcessTest, ALinkFailureShowsNoPassword) {
  auto only = Target("only", "41", false, "", kNastyPassword);
  reference_->Set("refuse_user_mappings");
  Publish(version_, reference_->Archive());
  auto r = Run({only->Entry()}, kNastyRolePassword);
  EXPECT_THAT(Error(r), StartsWith("ошибка настройки базы: command failed: exit status 3, stderr: "));
  // The stars must be present, not just the password absent: they show that the error text did
  // quote the secret and that it was replaced there.
  EXPECT_THAT(Error(r), AllOf(HasSubstr("user mappings are refused here"), HasSubstr("******"), Not(HasSubstr("r'o")),
                              Not(HasSubstr("touch Y"))));
  EXPECT_FALSE(ClusterLeft());
  EXPECT_TRUE(r.tmpEmpty);
}

}  // namespace
}  // namespace tarvik::updater
