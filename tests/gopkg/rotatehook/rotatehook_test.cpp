/*
 * Exercises log rotation on real files in a temporary directory. RotatingWriter appends to the
 * current file, moves it to a time-stamped backup when it is full or Rotate is called, and prunes
 * old backups; RotateHook formats log entries into such a file. The writer tests supply their own
 * clock through now_, so backup names can be computed in advance.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <set>

#include "gopkg/rotatehook/rotatehook.h"
#include "tests/pkg/settings/temp_dir.h"

namespace tarvik::rotatehook {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::testing::ReadText;
using tarvik::testing::TempDir;

// Comparing the complete set of names also catches a stray file, such as an uncompressed backup
// left beside its archive.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::string Gunzip(const std::string& path) {
  gzFile gz = gzopen(path.c_str(), "rb");
  std::string out;
  char buf[65536];
  // gzread gives 0 at the end and a negative value on error.
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  gzclose(gz);
  return out;
}

class RotateTest : public ::testing::Test {
protected:
  // Under this mask a plain create with 0644 would end up as 0600. The mask belongs to the whole
  // process, so TearDown puts the old one back.
  void SetUp() override { oldMask_ = ::umask(077); }  // the file mode holds whatever the umask
  void TearDown() override { ::umask(oldMask_); }
  WriterOptions Options() {
    WriterOptions o;
    o.Filename = dir_ / "app.log";
    o.MaxSize = 1;
    o.LocalTime = true;
    o.Compress = true;
    // The clock reads now_ at each call, so a test can move time on after the writer is built.
    o.Now = [this] { return now_; };
    return o;
  }
  TempDir dir_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::from_time_t(1766300000) + 123ms;
  mode_t oldMask_ = 0;
};

TEST_F(RotateTest, WritingPastTheSizeRotatesToAGzipBackupNamedInLocalTime) {
  RotatingWriter w(Options());
  // One string of 600 KiB fits the size limit and two do not, so the second write rotates first
  // and lands whole in the new file.
  const std::string first(600 * 1024, 'a'), second(600 * 1024, 'b');
  ASSERT_TRUE(w.Write(first));
  ASSERT_TRUE(w.Write(second));

  std::time_t t = std::chrono::system_clock::to_time_t(now_);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &tm);
  // The 123 is the millisecond part of now_, which strftime cannot print.
  const std::string backup = std::string("app-") + stamp + ".123.log.gz";
  EXPECT_EQ(Names(dir_.Path()), (std::set<std::string>{"app.log", backup}));
  EXPECT_EQ(Gunzip(dir_ / backup), first);
  EXPECT_EQ(ReadText(dir_ / "app.log"), second);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "app.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((dir_ / backup).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(RotateTest, AnExistingFileIsAppendedTo) {
  { RotatingWriter(Options()).Write("one\n"); }
  // The first writer was a temporary and is already destroyed, so this one finds an existing file.
  RotatingWriter w(Options());
  ASSERT_TRUE(w.Write("two\n"));
  EXPECT_EQ(ReadText(dir_ / "app.log"), "one\ntwo\n");
}

TEST_F(RotateTest, BackupsArePrunedByCountAndAge) {
  WriterOptions o = Options();
  o.MaxBackups = 2;
  o.MaxAge = 1;
  o.Compress = false;
  RotatingWriter w(o);
  // An old file of ours from three days ago, and a stranger that is never touched.
  const std::string old = fs::path(w.BackupName(now_ - 72h)).filename().string();
  // The file is created now, so only the stamp in its name makes it three days old.
  tarvik::testing::WriteText(dir_ / old, "old");
  tarvik::testing::WriteText(dir_ / "other.txt", "x");
  std::vector<std::string> made;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(w.Write("line " + std::to_string(i) + "\n"));
    // Each rotation needs its own stamp. Time moves before the name is recorded, so Rotate sees
    // the same now_ as BackupName. The four backups are stamped one to four minutes after the
    // start, and with MaxBackups at 2 the last two remain.
    now_ += 1min;
    made.push_back(fs::path(w.BackupName(now_)).filename().string());
    ASSERT_TRUE(w.Rotate());
  }
  EXPECT_EQ(Names(dir_.Path()), (std::set<std::string>{"app.log", "other.txt", made[2], made[3]}));
  EXPECT_EQ(ReadText(dir_ / made[3]), "line 3\n");
}

TEST(RotateHook, WritesFormattedEntriesOnlyWhileEnabled) {
  TempDir dir;
  Config c;
  c.Filename = dir / "main.log";
  c.MaxSize = 5;
  c.Level = logging::Level::Warn;
  RotateHook hook(c);
  EXPECT_EQ(hook.Levels().back(), logging::Level::Warn);
  logging::Entry e{logging::Level::Error, std::chrono::system_clock::now(), "first", {{"database", "main"}}};
  // A disabled hook reports success but does not even create the file.
  ASSERT_TRUE(hook.Fire(e));
  EXPECT_FALSE(fs::exists(dir / "main.log"));
  hook.SetEnabled(true);
  e.message = "second";
  ASSERT_TRUE(hook.Fire(e));
  // The pattern must match the whole file, which also proves that "first" was not written later.
  // The database field appears by its value alone.
  EXPECT_THAT(ReadText(dir / "main.log"), ::testing::MatchesRegex("[-0-9]{10} [:0-9]{8} \\[ERROR\\] \\[main\\] second\n"));
}

}  // namespace
}  // namespace tarvik::rotatehook
