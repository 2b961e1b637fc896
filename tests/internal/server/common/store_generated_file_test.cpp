/*
 * Drives StoreGeneratedFileIn with a settings query made from a lambda, so each test picks the
 * stored JSON, or the read error, that the call meets. The stream is kept under a temporary
 * directory first; S3 settings add an upload, after which the local copy stays or goes depending
 * on whether the object was new and on the removal option. Tests tell failures apart by the
 * StoreFailure value and check the directory and the bucket as well as the returned info. The
 * calls of the S3 test must run in order, since the later ones rely on the object left by the
 * first.
 */
#include "internal/server/common/store_generated_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "gopkg/filestore/remote/miniostorage/miniostorage.h"
#include "tests/gopkg/filestore/remote/miniostorage/s3_stand_in.h"
#include "tests/gopkg/filestore/temp_dir.h"

namespace tarvik::common {
namespace {

namespace fs = std::filesystem;

// Answers the same JSON whatever the query text is. The lambda owns a copy of the string, so it
// outlives the argument.
FirstCellQuery Settings(std::string json) {
  return [json](std::string_view) -> global::Expected<std::optional<std::string>> { return std::optional(json); };
}

// The values are joined in without JSON escaping, so they must hold no quotes or backslashes.
std::string S3Settings(const testing::S3StandIn& s3, const std::string& prefix) {
  return R"({"type":"s3","s3":{"endpoint":")" + s3.endpoint + R"(","access_key":")" + s3.accessKey +
         R"(","secret":")" + s3.secret + R"(","bucket":")" + s3.bucket + R"(","prefix":")" + prefix + R"("}})";
}

TEST(StoreGeneratedFile, LocalSettingsKeepTheFileLocally) {
  testing::TempDir dir;
  std::istringstream content("report body");
  auto r = StoreGeneratedFileIn(dir.Path(), {}, content, "Отчёт.txt", Settings(R"({"type":"local"})"));
  ASSERT_TRUE(r.ok()) << r.error.Message();
  EXPECT_TRUE(fs::exists(dir.Path() + "/" + r.info.Path));
  EXPECT_EQ(r.info.Size, 11);
}

TEST(StoreGeneratedFile, FailuresAreTold) {
  testing::TempDir dir;
  std::istringstream a("a");
  auto read = StoreGeneratedFileIn(dir.Path(), {}, a, "a.txt", [](std::string_view) -> global::Expected<std::optional<std::string>> {
    return global::Error("connection lost");
  });
  EXPECT_EQ(read.failure, StoreFailure::SettingsRead);
  std::istringstream b("b");
  auto format = StoreGeneratedFileIn(dir.Path(), {}, b, "b.txt", Settings("not json"));
  EXPECT_EQ(format.failure, StoreFailure::SettingsFormat);
  // The stop is requested before the call, so the token is already signalled when the local store
  // begins.
  std::stop_source stop;
  stop.request_stop();
  std::istringstream c("c");
  auto local = StoreGeneratedFileIn(dir.Path(), stop.get_token(), c, "c.txt", Settings("{}"));
  EXPECT_EQ(local.failure, StoreFailure::LocalStore);

  miniostorage::RegisterStorage();
  std::istringstream d("d");
  // Port 1 on the loopback: nothing listens there.
  auto upload = StoreGeneratedFileIn(
      dir.Path(), {}, d, "d.txt",
      Settings(R"({"type":"s3","s3":{"endpoint":"127.0.0.1:1","access_key":"AK","secret":"TOPSECRET","bucket":"files"}})"));
  EXPECT_EQ(upload.failure, StoreFailure::Upload);
  EXPECT_EQ(upload.error.Message().find("TOPSECRET"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.Path() + "/" + upload.info.Path)) << "the local copy stays after a failed upload";
}

TEST(StoreGeneratedFile, S3SettingsUploadAndRemoveTheLocalCopyUnlessTheObjectExists) {
  miniostorage::RegisterStorage();
  auto s3 = testing::GetS3StandIn();
  ASSERT_TRUE(s3);
  testing::TempDir dir;
  // The object name follows the content and not the original file name, so the process id keeps
  // one run from meeting an object left by another.
  const std::string body = "PK\x03\x04 generated workbook " + std::to_string(::getpid());
  std::istringstream content(body);
  auto r = StoreGeneratedFileIn(dir.Path(), {}, content, "Реестр.xlsx", Settings(S3Settings(*s3, "generated")));
  ASSERT_TRUE(r.ok()) << r.error.Message();
  // The body opens with the ZIP signature, and the reported type is that of a ZIP despite the
  // .xlsx name.
  EXPECT_EQ(r.info.Mimetype, "application/zip");
  EXPECT_FALSE(fs::exists(dir.Path() + "/" + r.info.Path)) << "uploaded: the local copy goes";

  FileStoreOptions options;
  // The prefix is the one in the settings, so the bare info.Name leads to the uploaded object.
  options.S3 = {s3->endpoint, s3->accessKey, s3->secret, s3->bucket, "generated", ""};
  auto storage = OpenObjectStorage(options, {});
  ASSERT_TRUE(storage) << storage.error().Message();
  auto info = (*storage)->Stat(r.info.Name);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Size, static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(info->Sys["content-type"], "application/zip");
  EXPECT_EQ(info->Sys["x-amz-meta-origname"], "Реестр.xlsx");

  // The same content again: the object exists, nothing is uploaded, the local copy stays.
  std::istringstream again(body);
  auto second = StoreGeneratedFileIn(dir.Path(), {}, again, "Другое имя.xlsx", Settings(S3Settings(*s3, "generated")));
  ASSERT_TRUE(second.ok()) << second.error.Message();
  EXPECT_EQ(second.info.Name, r.info.Name);
  EXPECT_TRUE(fs::exists(dir.Path() + "/" + second.info.Path));
  // Still the first call's name: a second upload would have replaced it.
  EXPECT_EQ((*storage)->Stat(r.info.Name)->Sys["x-amz-meta-origname"], "Реестр.xlsx");

  // An upload removes the local copy also when the object was already there.
  std::istringstream third(body);
  auto upload = StoreGeneratedFileIn(dir.Path(), {}, third, "Третье.xlsx", Settings(S3Settings(*s3, "generated")),
                                     {.removeLocalWhenObjectExists = true});
  ASSERT_TRUE(upload.ok()) << upload.error.Message();
  EXPECT_FALSE(fs::exists(dir.Path() + "/" + upload.info.Path));
  ASSERT_TRUE((*storage)->Remove(r.info.Name));
}

}  // namespace
}  // namespace tarvik::common
