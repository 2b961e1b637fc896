/*
 * Drives whole update checks against a test bucket and looks at what they leave on disk. A test
 * puts a build and its signature into the bucket, takes a Config whose hooks record restarts,
 * progress and debug lines, changes a field or two and runs one check. The executable is a scratch
 * file dated a day back, so a build put now is newer. Failures are forced through the rename hook,
 * through mismatched signatures, or by a raw socket server that reports impossible sizes.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "pkg/selfupdate/selfupdate.h"
#include "tests/pkg/settings/temp_dir.h"
#include "tests/support/fake_http.h"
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
    // A build published in the same second as the write above could otherwise count as recent
    // enough, and nothing would be fetched.
    SetTime(std::chrono::system_clock::now() - std::chrono::hours(24));
  }
  std::string Exe() const { return dir_ / "tarvik-updater"; }
  // Sets access and modification time alike, cut to whole seconds with zero nanoseconds.
  void SetTime(std::chrono::system_clock::time_point t) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    const timespec times[2] = {{secs, 0}, {secs, 0}};
    ::utimensat(AT_FDCWD, Exe().c_str(), times, 0);
  }
  // The signature is a separate object under the build's key plus ".ed25519". It is made with
  // keys_, whose public half Make() puts into the Config, so what is published here verifies.
  void Publish(const std::string& build) {
    bucket_->Put(ExecutableKey(), build);
    bucket_->Put(ExecutableKey() + ".ed25519", keys_.Sign(build));
  }
  // The hooks capture this, so a Config from here must not outlive the fixture. Tests change
  // fields of the returned value before passing it to Check().
  Config Make() {
    Config c;
    c.source = {&bucket_->Client(), bucket_->Name(), ExecutableKey()};
    c.publicKey = keys_.PublicKey();
    c.executable = [this]() -> global::Expected<std::string> { return Exe(); };
    // Reports success without starting anything, so the test goes on after the "restart". Only the
    // path and the last argument are kept, which gives "<dir>/tarvik-updater selfupdate" for the
    // args below.
    c.restart = [this](const std::string& path, const std::vector<std::string>& args) {
      restarts_.push_back(path + " " + (args.empty() ? "" : args.back()));
      return global::Status();
    };
    c.args = {Exe(), "selfupdate"};
    c.onDebug = [this](const std::string& m) { debug_.push_back(m); };
    c.progress = [this](double f) { progress_.push_back(f); };
    return c;
  }
  // Errors from setting up and from checking come back in the same Status, so a test that expects
  // a particular failure has to compare the message.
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
  // 1136214245 lies 54245 seconds into 2 January 2006 UTC, which is 15 h, 4 min and 5 s.
  EXPECT_EQ(Rfc1123Z(std::chrono::system_clock::from_time_t(1136214245)), "Mon, 02 Jan 2006 15:04:05 +0000");
}

TEST_F(SelfupdateTest, SetUpNeedsAKeyAndASource) {
  Config noKey = Make();
  noKey.publicKey.reset();
  EXPECT_EQ(Manager::New(noKey).error().Message(), "в сборке нет открытого ключа подписи обновлений");
  // Starts again from a full Config, so the key is present and only the missing client can be the
  // reason for refusal.
  Config noSource = Make();
  noSource.source.client = nullptr;
  EXPECT_FALSE(Manager::New(noSource));
}

TEST_F(SelfupdateTest, ANewerSignedBuildReplacesTheFileAndRestarts) {
  // With the 1 MiB part size set below this is three full parts and 5 bytes over, so the short
  // last part is covered too.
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
  // The old file came from a plain ofstream, which sets no execute bits, so 0755 cannot have been
  // carried over from it.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The file must take the bucket's date, not the time of the download, because the next check
  // compares these two dates.
  EXPECT_EQ(st.st_mtim.tv_sec, std::chrono::system_clock::to_time_t(head->lastModified));
  EXPECT_THAT(restarts_, ElementsAre(Exe() + " selfupdate"));
  ASSERT_FALSE(progress_.empty());
  // The last report must be exactly 1.0, and no report may be lower than the one before it; equal
  // neighbours pass.
  EXPECT_EQ(progress_.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".tarvik-updater.new"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".tarvik-updater.old"));

  // Dated as the bucket dates the build, the next check finds nothing to do.
  restarts_.clear();
  ASSERT_TRUE(Check(Make()));
  EXPECT_TRUE(restarts_.empty());
  // debug_ is not cleared between the two checks, so a size of 1 also shows that the replacing
  // check logged nothing.
  ASSERT_EQ(debug_.size(), 1u);
  const std::string t = Rfc1123Z(head->lastModified);
  EXPECT_EQ(debug_[0], "Local binary time (" + t + ") is recent enough compared to the online version (" + t + ").");
}

TEST_F(SelfupdateTest, LeftoversOfAnEarlierReplacementAreReplaced) {
  Publish("new build");
  // Both working names are fixed, so files left by an interrupted run lie exactly where this run
  // needs to write and rename.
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
  // Only the move of the new build into place fails. Moving the old build aside and putting it
  // back still go through the real rename. errno has to be set before returning, since the error
  // text is made from it.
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
  // The first rename, which moves the old build aside, succeeds. The second (new build in) and the
  // third (old build back) fail, so the executable's own name is left without a file.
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
  // The signature comes from the right key but covers other bytes, so only a check against the
  // downloaded content can refuse it.
  bucket_->Put(ExecutableKey() + ".ed25519", keys_.Sign("other build"));
  auto st = Check(Make());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "invalid ed25519 signature");
  EXPECT_EQ(ReadText(Exe()), "old build");
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".tarvik-updater.new"));

  // With the signature object gone the check must fail on the 404 rather than go on unsigned.
  bucket_->Remove(ExecutableKey() + ".ed25519");
  auto missing = Check(Make());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), ::testing::HasSubstr("status 404"));
}

// A bucket on 127.0.0.1 that answers every HEAD with the given Content-Length and a date to come,
// and every GET with 64 bytes; written by hand, as no HTTP library sends such a length.
class AbsurdBucket {
public:
  explicit AbsurdBucket(std::string size) : size_(std::move(size)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is zero, so the system picks a free one and getsockname reads it
    // back for Base(). On failure the thread is never started.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 8) != 0) return;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        const int c = ::accept(listener_, nullptr, nullptr);
        if (c < 0) return;
        // A request may arrive in pieces, so reading goes on until the blank line that ends the
        // headers. Each connection serves one request.
        std::string request;
        char buf[4096];
        ssize_t n;
        while (request.find("\r\n\r\n") == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0) request.append(buf, n);
        const std::string answer =
            request.starts_with("HEAD")
                ? "HTTP/1.1 200 OK\r\nContent-Length: " + size_ +
                      "\r\nLast-Modified: Fri, 01 Jan 2100 00:00:00 GMT\r\nConnection: close\r\n\r\n"
                : "HTTP/1.1 200 OK\r\nContent-Length: 64\r\nConnection: close\r\n\r\n" + std::string(64, 's');
        (void)!::write(c, answer.data(), answer.size());
        ::close(c);
      }
    });
  }
  // The shutdown makes the blocked accept return an error, which ends the server loop; without
  // that the join would wait forever.
  ~AbsurdBucket() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // After a failed bind or listen there is no thread, and joining one that never started would
    // throw.
    if (thread_.joinable()) thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
  std::string size_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A bucket that reports a build of an absurd size (below zero or far beyond any build) gets an
// error before anything is held for it, never a crash.
TEST_F(SelfupdateTest, AnAbsurdReportedSizeIsAnErrorNotACrash) {
  testing::ClearProxyEnvironment();
  // The second value is the largest signed 64-bit number, so even adding 1 to it, as when rounding
  // up to whole parts, would overflow.
  for (const char* size : {"-1", "9223372036854775807"}) {
    AbsurdBucket bucket(size);
    miniostorage::S3ClientConfig cc;
    cc.endpoint = bucket.Base();
    cc.accessKey = "k";
    cc.secretKey = "s";
    miniostorage::S3Client client(cc);
    Config c = Make();
    c.source = {&client, "b", ExecutableKey()};
    auto st = Check(std::move(c));
    ASSERT_FALSE(st) << size;
    EXPECT_EQ(ReadText(Exe()), "old build");
    // For "-1" any error will do; the huge size must be refused by the range check itself.
    EXPECT_TRUE(std::string_view(size) == "-1" || st.error().Message().find("out of range") != std::string::npos)
        << size << ": " << st.error().Message();
  }
}

}  // namespace
}  // namespace tarvik::selfupdate
