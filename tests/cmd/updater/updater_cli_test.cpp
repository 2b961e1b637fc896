/*
 * Runs a copy of the updater as a separate process and checks its output, its pid file and what
 * happens to its own executable. A test usually makes a bucket, writes a config that points at it,
 * publishes a build with a signature and sets the executable's time, since that time decides
 * whether "selfupdate" sees the build as newer. MakeBucket has to come before Configure and
 * PublishBuild, which both use the bucket. Run passes the public half of the fixture's key pair,
 * so builds signed with keys_ are accepted.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "tests/support/run_program.h"
#include "tests/support/update_bucket.h"

namespace tarvik {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::ReadText;
using testing::WriteText;

// The name of the build in the bucket; its signature lies beside it under the same name with
// ".ed25519" added.
constexpr const char* kBuildKey = "tarvik-updater_linux-amd64";
// Matches times such as "Tue, 05 Mar 2024 07:08:09 +0000". The plus sign is escaped because it
// would otherwise be a repeat operator.
const std::string kTime = "[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000";

// The updater copied as bin/tarvik-updater into a directory of its own, with configs/, data/ and
// tmp/ (its TMPDIR, where the pid file lives); every directory can be entered by nobody.
class UpdaterCli : public ::testing::Test {
protected:
  void SetUp() override {
    ::chmod(dir_.Path().c_str(), 0755);
    // tmp is opened to all users below, as /tmp is, so that a run as nobody can create its pid
    // file there. The bin folder must stay closed to that user for the test of a refused
    // replacement.
    for (const char* d : {"configs", "data", "bin", "tmp"}) std::filesystem::create_directory(dir_ / d);
    ::chmod((dir_ / "tmp").c_str(), 01777);
    // Works on a copy, because tests append to the executable, change its time and let it be
    // replaced.
    std::filesystem::copy_file(TARVIK_UPDATER_TESTKEY_BIN, Exe());
    ::chmod(Exe().c_str(), 0755);
  }
  std::string Exe() const { return dir_ / "bin/tarvik-updater"; }
  std::string PidPath() const { return dir_ / "tmp/tarvik-updater.pid"; }

  // Takes the connection values from the bucket if there is one, so a call made before MakeBucket
  // writes the default ones. An endpoint passed in wins over both.
  void Configure(const std::string& level = "info", const std::string& endpoint = "") {
    settings::UpdaterS3Options s3;
    if (bucket_) bucket_->Configure(s3);
    if (!endpoint.empty()) s3.Endpoint = endpoint;
    WriteText(dir_ / "configs/tarvik-updater.yaml",
              "updater:\n  s3:\n    endpoint: \"" + s3.Endpoint + "\"\n    accessKey: \"" + s3.AccessKey +
                  "\"\n    secret: \"" + s3.Secret + "\"\n    bucket: \"" + s3.Bucket + "\"\n  log:\n    level: " +
                  level + "\n");
    ::chmod((dir_ / "configs/tarvik-updater.yaml").c_str(), 0644);
  }
  void MakeBucket() {
    bucket_ = testing::UpdateBucket::Create();
    ASSERT_TRUE(bucket_);
  }
  // The build in the bucket with its signature (by keys, or the given signature).
  void PublishBuild(const std::string& build, const std::optional<std::string>& signature = std::nullopt) {
    bucket_->Put(kBuildKey, build);
    bucket_->Put(std::string(kBuildKey) + ".ed25519", signature ? *signature : keys_.Sign(build));
  }
  // Sets the access and modification times to whole seconds. Tests move the executable into the
  // future to make the published build look old, or far into the past to force an update.
  void SetExeTime(std::chrono::system_clock::time_point t) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    const timespec times[2] = {{secs, 0}, {secs, 0}};
    ::utimensat(AT_FDCWD, Exe().c_str(), times, 0);
  }
  // last_write_time counts on the file clock, whose epoch may differ from that of the system
  // clock, so the value is converted before it is compared.
  std::chrono::system_clock::time_point ExeTime() const {
    return std::chrono::file_clock::to_sys(std::filesystem::last_write_time(Exe()));
  }

  // "-D data" and the test key come first; env and user as RunProgram takes them.
  testing::ProgramRun Run(const std::string& args, const std::string& env = "", const std::string& user = "",
                          bool withKey = true) {
    std::string vars = "TMPDIR='" + (dir_ / "tmp") + "' " + env;
    if (withKey) vars += " TARVIK_TEST_UPDATE_PUBLIC_KEY=" + keys_.PublicKeyHex();
    // Empty args drop "-D data" as well, so the help test starts the program with no arguments at
    // all.
    return testing::RunProgram(Exe(), dir_.Path(), args.empty() ? "" : "-D data " + args, vars, user);
  }

  testing::TempDir dir_;
  testing::Ed25519Keys keys_ = testing::Ed25519Keys::Generate();
  std::unique_ptr<testing::UpdateBucket> bucket_;
};

TEST_F(UpdaterCli, HelpAndVersionLeaveThePidFile) {
  auto help = Run("");
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_THAT(help.out, HasSubstr("Tarvik ERP Updater"));
  EXPECT_THAT(help.out, ContainsRegex("selfupdate +Updates the executable file\\."));
  EXPECT_THAT(help.out, ContainsRegex("run +Downloads the update and install it\\."));
  // The file is left behind after help, yet the --version run below succeeds, so a leftover pid
  // file does not by itself block the next start.
  EXPECT_TRUE(std::filesystem::exists(PidPath()));

  auto version = Run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+ \\(commit ([0-9a-f]+|unknown)\\)\n"));
  struct stat st {};
  ASSERT_EQ(::stat(PidPath().c_str(), &st), 0);
  // The mask removes the file type bits; what is left must let only the owner read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto parse = Run("frobnicate");
  EXPECT_EQ(parse.status, 1);
  EXPECT_THAT(parse.out, HasSubstr("Tarvik ERP Updater"));
  EXPECT_THAT(parse.err, ::testing::StartsWith("tarvik-updater: error: "));
}

TEST_F(UpdaterCli, AnotherRunningUpdaterStopsEveryStart) {
  // Process 1 exists on any running Linux system, so the updater finds the recorded process alive.
  // It must then leave the file alone, since the file belongs to that other process.
  WriteText(PidPath(), "1\n");  // init runs
  auto version = Run("--version");
  EXPECT_EQ(version.status, 1);
  EXPECT_THAT(version.out, HasSubstr("[FATAL] process is running"));
  EXPECT_EQ(ReadText(PidPath()), "1\n");
}

TEST_F(UpdaterCli, LogLevelFromTheEnvironment) {
  auto bad = Run("--version", "TARVIK_LOG_LEVEL=nonsense");
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.out, HasSubstr("[FATAL] not a valid log level: \"nonsense\""));
  EXPECT_FALSE(std::filesystem::exists(PidPath()));  // ended before the pid file was taken

  // Over updater.log.level "error": a check that finds the local build recent enough says so at debug.
  MakeBucket();
  Configure("error");
  PublishBuild("a build");
  // One day ahead makes the local copy newer than the build just published, so the check ends
  // without a download.
  SetExeTime(std::chrono::system_clock::now() + std::chrono::hours(24));
  auto debug = Run("selfupdate", "TARVIK_LOG_LEVEL=debug");
  EXPECT_EQ(debug.status, 0) << debug.err;
  EXPECT_THAT(debug.out, ContainsRegex("\\[DEBUG\\] Local binary time \\(" + kTime +
                                       "\\) is recent enough compared to the online version \\(" + kTime + "\\)\\."));
  // The same check without the variable: the level "error" from the file applies again and hides
  // the debug line.
  auto quiet = Run("selfupdate");
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_THAT(quiet.out, Not(HasSubstr("recent enough")));
  EXPECT_FALSE(std::filesystem::exists(PidPath()));
}

TEST_F(UpdaterCli, NoConfigurationFileIsFatalAndNoneIsWritten) {
  for (const char* name : {"tarvik-updater.yaml", "tarvik-updater.json", "tarvik-updater.toml", "server.yaml",
                           "server.json", "server.toml"}) {
    ASSERT_FALSE(std::filesystem::exists(std::string("/etc/tarvik/erp/") + name))
        << "this machine has /etc/tarvik/erp/" << name << ", which the updater would read";
  }
  // Unlike the server's first start, the updater writes no default file, so configs must still be
  // empty.
  auto r = Run("run");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[FATAL] Возникла ошибка при чтении конфигурационного файла: не найден файл конфигурации"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "configs"));
}

TEST_F(UpdaterCli, RunNeedsRootOrSudo) {
  Configure("info", "http://127.0.0.1:1");  // a bucket nobody answers for: asking it would fail differently
  auto r = Run("run", "", "nobody");
  EXPECT_EQ(r.status, 1) << r.out;
  // The whole error text is compared, which shows that the check of rights came before any request
  // to the unreachable bucket.
  EXPECT_EQ(r.err, "tarvik-updater: error: у пользователя нет прав root или sudo\n");
}

TEST_F(UpdaterCli, RunWithNothingToUpdateRemovesThePidFile) {
  MakeBucket();
  // An update is on offer, but Configure writes no databases, so the run has nothing to apply it
  // to and ends with success.
  bucket_->PutInfo("42", "u/42.zip");
  Configure();
  auto r = Run("run");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Отсутствуют базы для обновления"));
  EXPECT_FALSE(std::filesystem::exists(PidPath()));
}

TEST_F(UpdaterCli, SelfupdateWithoutABuiltInKeyIsRefused) {
  MakeBucket();
  Configure();
  // The last argument leaves out the key variable. No build is published either, as the refusal
  // comes while the update manager is being set up.
  auto r = Run("selfupdate", "", "", false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvik-updater: error: возникла ошибка при настройке менеджера обновлений: в сборке нет "
                   "открытого ключа подписи обновлений\n");
}

TEST_F(UpdaterCli, BadSignaturesLeaveTheExecutableAlone) {
  MakeBucket();
  Configure();
  const std::string before = ReadText(Exe());
  // About twenty years back makes the published build newer, so the updater goes as far as the
  // signature. The time is read back afterwards to have a value to compare with after each case.
  SetExeTime(std::chrono::system_clock::now() - std::chrono::hours(24 * 365 * 20));
  const auto beforeTime = ExeTime();
  // The first signature is one byte short and fails on its length. The second has the right form
  // and covers the same bytes, but comes from another key pair, so it fails only in the
  // verification itself.
  struct Case {
    const char* what;
    std::string signature;
    std::string error;
  } cases[] = {
      {"63 bytes", std::string(63, 'x'), "ed25519 signature must be 64 bytes long and was 63"},
      {"another key", testing::Ed25519Keys::Generate().Sign("new build"), "invalid ed25519 signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PublishBuild("new build", c.signature);
    auto r = Run("selfupdate");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tarvik-updater: error: возникла ошибка при проверке обновления: " + c.error + "\n");
    EXPECT_EQ(ReadText(Exe()), before);
    EXPECT_EQ(ExeTime(), beforeTime);
    // A refused build must not stay on disk under its temporary name either.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bin/.tarvik-updater.new"));
  }
}

TEST_F(UpdaterCli, ADirectoryTheUserCannotWriteStopsTheReplacement) {
  MakeBucket();
  Configure();
  PublishBuild("new build");
  const std::string before = ReadText(Exe());
  SetExeTime(std::chrono::system_clock::now() - std::chrono::hours(24 * 365 * 20));
  // The signature is good here, so only the rights on bin stand in the way. The new build is first
  // written beside the executable, and opening that file fails before the old one is touched.
  auto r = Run("selfupdate", "", "nobody");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "tarvik-updater: error: возникла ошибка при проверке обновления: open " + (dir_ / "bin") +
                       "/.tarvik-updater.new: Permission denied\n");
  EXPECT_EQ(ReadText(Exe()), before);
}

TEST_F(UpdaterCli, ANewerBuildReplacesTheExecutableAndRunsInItsPlace) {
  MakeBucket();
  Configure();
  // The updater itself serves as the published build, so a working program can start in its place
  // after the swap.
  const std::string build = ReadText(Exe());
  PublishBuild(build);
  // The local copy is older and differs by one appended byte, so the replacement shows.
  { std::ofstream(Exe(), std::ios::app) << 'x'; }
  // Has to follow the append, which would otherwise set the modification time to now and make the
  // update look unnecessary.
  SetExeTime(std::chrono::system_clock::now() - std::chrono::hours(24 * 365 * 20));
  auto r = Run("selfupdate", "TARVIK_LOG_LEVEL=debug");
  EXPECT_EQ(r.status, 0) << r.err;
  // The carriage return lets each progress message overwrite the last one on the same terminal
  // line.
  EXPECT_THAT(r.out, HasSubstr("Прогресс загрузки: 100.0%\r"));
  EXPECT_THAT(r.out, HasSubstr("is recent enough compared to the online version"));  // the restarted build
  // Compared as a boolean, so a failure does not print two whole binaries.
  EXPECT_TRUE(ReadText(Exe()) == build);
  struct stat st {};
  ASSERT_EQ(::stat(Exe().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "bin/.tarvik-updater.new"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "bin/.tarvik-updater.old"));
  EXPECT_FALSE(std::filesystem::exists(PidPath()));
}

}  // namespace
}  // namespace tarvik
