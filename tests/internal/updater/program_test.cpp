/*
 * Tests building a Program and its two bucket steps, reading the update description and
 * downloading an archive. NewProgram accepts or refuses the S3 endpoint at construction;
 * DecodeInfo parses the description, which CheckUpdates fetches as info.json. DownloadFile asks
 * for the object's size, checks the free space and then writes ranged parts into a file the caller
 * has opened. ProgramOptions lets a test watch request heads and replace the free-space probe.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <unistd.h>

#include "internal/updater/program.h"
#include "pkg/global/text.h"
#include "tests/pkg/settings/temp_dir.h"
#include "tests/support/update_bucket.h"

namespace tarvik::updater {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::shared_ptr<settings::Config> ConfigFor(const std::string& endpoint) {
  auto config = std::make_shared<settings::Config>("tarvik-updater", "/nonexistent", "/nonexistent", "");
  config->Opts().Updater.S3.Endpoint = endpoint;
  return config;
}

TEST(NewProgram, RefusesAnEndpointWithoutHttpsOrPlainHttpBeyondLoopback) {
  logging::Logger logger(false);
  // Some of these only look like loopback: in the one with @ the part before it is user info and
  // the host is storage.example.org, ::2 is not ::1, and localhost is just a prefix of the last
  // name. The scheme must be in lower case.
  for (const char* bad : {"", "127.0.0.1:9000", "ftp://example.org", "HTTPS://example.org", "http://storage.example.org",
                          "http://10.0.0.1:9000", "http://127.0.0.1:80@storage.example.org/", "http://[::2]:9000",
                          "http://localhost.example.org"}) {
    auto program = NewProgram({}, ConfigFor(bad), logger, std::nullopt);
    ASSERT_FALSE(program) << bad;
    EXPECT_THAT(program.error().Message(), StartsWith("ошибка инициализации S3-клиента: updater.s3.endpoint ")) << bad;
  }
  for (const char* good : {"http://127.0.0.1:9000", "http://127.1.2.3/bucket", "http://localhost:9000", "http://[::1]:9000",
                           "https://storage.example.org"}) {
    EXPECT_TRUE(NewProgram({}, ConfigFor(good), logger, std::nullopt)) << good;
  }
}

TEST(DecodeInfo, TextsOnly) {
  auto info = DecodeInfo(R"({"latest":{"version":"42","file":"u/42.zip","notes":"x"},"older":[]})");
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Latest.Version, "42");
  EXPECT_EQ(info->Latest.File, "u/42.zip");
  // A missing latest is no error here; the version just stays empty.
  EXPECT_EQ(DecodeInfo("{}")->Latest.Version, "");
  for (const char* bad : {R"({"latest":{"version":42,"file":"u/42.zip"}})", R"({"latest":{"file":true}})",
                          R"({"latest":"42"})", "[]", "not json"}) {
    EXPECT_FALSE(DecodeInfo(bad)) << bad;
  }
}

class ProgramBucketTest : public ::testing::Test {
protected:
  void SetUp() override {
    bucket_ = testing::UpdateBucket::Create();
    ASSERT_TRUE(bucket_);
  }
  std::unique_ptr<Program> Make(ProgramOptions options = {}) {
    // NewProgram refuses an empty endpoint, so Configure has to fill in the bucket's before the
    // program is built.
    auto config = ConfigFor("");
    bucket_->Configure(config->Opts().Updater.S3);
    auto program = NewProgram({{"tarvik-updater", "run"}}, config, logger_, std::nullopt, std::move(options));
    EXPECT_TRUE(program) << program.error().Message();
    return program ? std::move(*program) : nullptr;
  }
  // An open file in the scratch directory.
  int Open(const std::string& name) {
    // O_EXCL makes a second Open of the same name in one test fail instead of reusing the file.
    // TearDown closes the descriptor, so tests must not.
    const int fd = ::open((dir_ / name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    fds_.push_back(fd);
    return fd;
  }
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
  }
  logging::Logger logger_{false};
  std::unique_ptr<testing::UpdateBucket> bucket_;
  testing::TempDir dir_;
  std::vector<int> fds_;
};

TEST_F(ProgramBucketTest, CheckUpdatesReadsTheDescription) {
  auto program = Make();
  ASSERT_TRUE(program);
  auto missing = program->CheckUpdates();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "S3 GET " + bucket_->Name() +
                                           "/info.json: status 404 NoSuchKey: The specified key does not exist.");

  bucket_->Put("info.json", R"({"latest":{"version":"42","file":"u/42.zip"}})");
  auto info = program->CheckUpdates();
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Latest.Version, "42");
  EXPECT_EQ(info->Latest.File, "u/42.zip");

  bucket_->Put("info.json", R"({"latest":{"version":42,"file":"u/42.zip"}})");
  auto number = program->CheckUpdates();
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().Message(), "cannot decode the update description: \"latest\": \"version\" is not a text");
}

TEST_F(ProgramBucketTest, DownloadFileFetchesRangedPartsIntoTheFile) {
  // 20971523 bytes: two full parts of 8388608 and a last one of 4194307, so the size is no
  // multiple of the part size.
  std::string object(20 * 1024 * 1024 + 3, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(object.data()), static_cast<int>(object.size()));
  bucket_->Put("u/42.zip", object);

  std::mutex mutex;
  std::vector<std::string> ranges;
  ProgramOptions options;
  // Collects the Range header of requests that have one; others, such as the HEAD, are passed
  // over. The lock covers calls from several threads at once. The lambda refers to mutex and
  // ranges, which are declared before the program and so outlive it.
  options.onRequestHead = [&](std::string_view head) {
    auto at = head.find("Range: bytes=");
    if (at == std::string_view::npos) return;
    std::lock_guard lock(mutex);
    ranges.emplace_back(head.substr(at, head.find("\r\n", at) - at));
  };
  auto program = Make(std::move(options));
  ASSERT_TRUE(program);
  const int fd = Open("download-1");
  auto st = program->DownloadFile("u/42.zip", fd, dir_ / "download-1");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(global::GetSHA256(testing::ReadText(dir_ / "download-1")), global::GetSHA256(object));
  // The parts may be requested in any order. Sorting is by text, which is why 16777216 stands
  // before 8388608 in the expected list.
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"Range: bytes=0-8388607", "Range: bytes=16777216-20971522",
                                              "Range: bytes=8388608-16777215"}));
}

TEST_F(ProgramBucketTest, DownloadFileRefusals) {
  bucket_->Put("u/small.zip", "zip");
  auto program = Make();
  ASSERT_TRUE(program);
  auto missing = program->DownloadFile("u/none.zip", Open("a"), dir_ / "a");
  ASSERT_FALSE(missing);
  // A HEAD answer has no body, so unlike the failed GET above there is only a status and no S3
  // error code.
  EXPECT_EQ(missing.error().Message(),
            "ошибка получения информации о файле: S3 HEAD " + bucket_->Name() + "/u/none.zip: status 404");

  ProgramOptions full;
  // Pretends that the disk is full; the need is 3 bytes for the object plus the reserve of 1.0 GB.
  full.availableSpace = [](const std::string&) -> global::Expected<int64_t> { return 0; };
  auto noSpace = Make(std::move(full))->DownloadFile("u/small.zip", Open("b"), dir_ / "b");
  ASSERT_FALSE(noSpace);
  EXPECT_EQ(noSpace.error().Message(), "скачивание отменено из-за недостатка места: недостаточно места. Нужно: 3 B + "
                                       "1.0 GB резерва, Доступно: 0 B");
  // The refusal comes before the first byte is written.
  EXPECT_EQ(testing::ReadText(dir_ / "b"), "");
}

}  // namespace
}  // namespace tarvik::updater
