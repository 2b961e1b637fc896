#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "pkg/selfupdate/selfupdate.h"
#include "tests/pkg/settings/temp_dir.h"
#include "tests/support/update_bucket.h"

namespace tarvik::selfupdate {
namespace {

using ::testing::ElementsAre;
using testing::ReadText;
using testing::WriteText;

// A bucket with a signed build, and an "executable" file in a scratch directory.
class SelfupdateTest : public ::testing::Test {
protected:
  void SetUp() override {
    bucket_ = testing::UpdateBucket::Create();
    ASSERT_TRUE(bucket_);
    WriteText(Exe(), "old build");
    SetTime(std::chrono::system_clock::now() - std::chrono::hours(24));
  }
  std::string Exe() const { return dir_ / "tarvik-updater"; }
  void SetTime(std::chrono::system_clock::time_point t) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    const timespec times[2] = {{secs, 0}, {secs, 0}};
    ::utimensat(AT_FDCWD, Exe().c_str(), times, 0);
  }
  void Publish(const std::string& build) {
    bucket_->Put(ExecutableKey(), build);
    bucket_->Put(ExecutableKey() + ".ed25519", keys_.Sign(build));
  }
  Config Make() {
    Config c;
    c.source = {&bucket_->Client(), bucket_->Name(), ExecutableKey()};
    c.publicKey = keys_.PublicKey();
    c.executable = [this]() -> global::Expected<std::string> { return Exe(); };
    c.restart = [this](const std::string& path, const std::vector<std::string>& args) {
      restarts_.push_back(path + " " + (args.empty() ? "" : args.back()));
      return global::Status();
    };
    c.args = {Exe(), "selfupdate"};
    c.onDebug = [this](const std::string& m) { debug_.push_back(m); };
    c.progress = [this](double f) { progress_.push_back(f); };
    return c;
  }
  global::Status Check(Config c) {
    auto m = Manager::New(std::move(c));
    if (!m) return m.error();
    return m->CheckNow();
  }

  testing::TempDir dir_;
  testing::Ed25519Keys keys_ = testing::Ed25519Keys::Generate();
  std::unique_ptr<testing::UpdateBucket> bucket_;
  std::vector<std::string> restarts_, debug_;
  std::vector<double> progress_;
};

TEST(ExecutableKey, NamesThisPlatformsBuild) {
  EXPECT_EQ(ExecutableKey(), "tarvik-updater_linux-amd64");
  EXPECT_EQ(Rfc1123Z(std::chrono::system_clock::from_time_t(1136214245)), "Mon, 02 Jan 2006 15:04:05 +0000");
}

TEST_F(SelfupdateTest, SetUpNeedsAKeyAndASource) {
  Config noKey = Make();
  noKey.publicKey.reset();
  EXPECT_EQ(Manager::New(noKey).error().Message(), "в сборке нет открытого ключа подписи обновлений");
  Config noSource = Make();
  noSource.source.client = nullptr;
  EXPECT_FALSE(Manager::New(noSource));
}

TEST_F(SelfupdateTest, ANewerSignedBuildReplacesTheFileAndRestarts) {
  const std::string build(3 * 1024 * 1024 + 5, 'n');
  Publish(build);
  auto head = bucket_->Client().HeadObject(bucket_->Name(), ExecutableKey());
  ASSERT_TRUE(head);
  Config c = Make();
  c.transfer.partSize = 1 << 20;
  ASSERT_TRUE(Check(c));
  EXPECT_EQ(ReadText(Exe()), build);
  struct stat st {};
  ASSERT_EQ(::stat(Exe().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(st.st_mtim.tv_sec, std::chrono::system_clock::to_time_t(head->lastModified));
  EXPECT_THAT(restarts_, ElementsAre(Exe() + " selfupdate"));
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".tarvik-updater.new"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".tarvik-updater.old"));

  // Dated as the bucket dates the build, the next check finds nothing to do.
  restarts_.clear();
  ASSERT_TRUE(Check(Make()));
  EXPECT_TRUE(restarts_.empty());
  ASSERT_EQ(debug_.size(), 1u);
  const std::string t = Rfc1123Z(head->lastModified);
  EXPECT_EQ(debug_[0], "Local binary time (" + t + ") is recent enough compared to the online version (" + t + ").");
}

TEST_F(SelfupdateTest, LeftoversOfAnEarlierReplacementAreReplaced) {
  Publish("new build");
  WriteText(dir_ / ".tarvik-updater.new", "half");
  WriteText(dir_ / ".tarvik-updater.old", "older");
  ASSERT_TRUE(Check(Make()));
  EXPECT_EQ(ReadText(Exe()), "new build");
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".tarvik-updater.new"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".tarvik-updater.old"));
}

TEST_F(SelfupdateTest, AFailedMoveInPutsThePreviousBuildBack) {
  Publish("new build");
  Config c = Make();
  c.rename = [this](const char* from, const char* to) {
    if (std::string(from) == dir_ / ".tarvik-updater.new") {
      errno = EXDEV;
      return -1;
    }
    return ::rename(from, to);
  };
  auto st = Check(c);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "rename " + (dir_ / ".tarvik-updater.new") + " " + Exe() + ": Invalid cross-device link");
  EXPECT_EQ(ReadText(Exe()), "old build");
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".tarvik-updater.new"));
  EXPECT_TRUE(restarts_.empty());
}

TEST_F(SelfupdateTest, WhenPuttingBackFailsTooTheErrorNamesBoth) {
  Publish("new build");
  Config c = Make();
  int renames = 0;
  c.rename = [&](const char* from, const char* to) {
    if (++renames > 1) {
      errno = EACCES;
      return -1;
    }
    return ::rename(from, to);
  };
  auto st = Check(c);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "the new build could not be moved in (rename " + (dir_ / ".tarvik-updater.new") +
                                      " " + Exe() + ": Permission denied) and the previous build could not be put "
                                      "back (rename " + (dir_ / ".tarvik-updater.old") + " " + Exe() +
                                      ": Permission denied)");
  EXPECT_EQ(ReadText(dir_ / ".tarvik-updater.old"), "old build");  // where the previous build stays
  EXPECT_TRUE(restarts_.empty());
}

TEST_F(SelfupdateTest, AnUnsignedBuildIsNeverWritten) {
  bucket_->Put(ExecutableKey(), "new build");
  bucket_->Put(ExecutableKey() + ".ed25519", keys_.Sign("other build"));
  auto st = Check(Make());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "invalid ed25519 signature");
  EXPECT_EQ(ReadText(Exe()), "old build");
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".tarvik-updater.new"));

  bucket_->Remove(ExecutableKey() + ".ed25519");
  auto missing = Check(Make());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), ::testing::HasSubstr("status 404"));
}

}  // namespace
}  // namespace tarvik::selfupdate
