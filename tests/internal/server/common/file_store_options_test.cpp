/*
 * Checks how the JSON settings of the file store are parsed, how they are fetched through a lookup
 * passed in by the caller, and how an S3 endpoint ends up in a connection string. The lookups are
 * lambdas that return a text, no value or an error, so these tests need no database. The
 * connection string is judged by what miniostorage::NewConfig reads from it, not by its spelling.
 */
#include "internal/server/common/file_store_options.h"

#include <gtest/gtest.h>

#include "gopkg/filestore/remote/miniostorage/config.h"

namespace tarvik::common {
namespace {

TEST(FileStoreOptions, ParsesTheDatabaseJson) {
  auto o = ParseFileStoreOptions(R"({"type":"s3","s3":{"endpoint":"https://s3.example:9000","access_key":"AK",)"
                                 R"("secret":"SK","bucket":"files","prefix":"erp","region":"eu-1"}})");
  ASSERT_TRUE(o) << o.error().Message();
  EXPECT_EQ(o->Type, "s3");
  EXPECT_EQ(o->S3.Endpoint, "https://s3.example:9000");
  EXPECT_EQ(o->S3.AccessKey, "AK");
  EXPECT_EQ(o->S3.Secret, "SK");
  EXPECT_EQ(o->S3.Bucket, "files");
  EXPECT_EQ(o->S3.Prefix, "erp");
  EXPECT_EQ(o->S3.Region, "eu-1");

  // Without an "s3" object the parse still succeeds and the S3 fields stay empty.
  auto local = ParseFileStoreOptions(R"({"type":"local"})");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->S3.Endpoint, "");
  for (const char* bad : {"{", R"({"type":1})", R"({"s3":{"bucket":[]}})", "[]"}) {
    EXPECT_FALSE(ParseFileStoreOptions(bad)) << bad;
  }
}

TEST(FileStoreOptions, ReadThroughTheNamedQuery) {
  std::string asked;
  auto ok = ReadFileStoreOptions([&asked](std::string_view title) -> global::Expected<std::optional<std::string>> {
    asked = title;
    return std::optional<std::string>(R"({"type":"s3"})");
  });
  EXPECT_EQ(asked, "Настройки хранения файлов");
  ASSERT_TRUE(std::holds_alternative<FileStoreOptions>(ok));

  auto failed = ReadFileStoreOptions(
      [](std::string_view) -> global::Expected<std::optional<std::string>> { return global::Error("no connection"); });
  ASSERT_TRUE(std::holds_alternative<SettingsError>(failed));
  EXPECT_EQ(std::get<SettingsError>(failed).kind, SettingsFailure::Read);
  // A lookup that succeeds but finds no value is a Read failure, just like a failed lookup. Format
  // is for a text that was found and does not parse.
  auto empty = ReadFileStoreOptions(
      [](std::string_view) -> global::Expected<std::optional<std::string>> { return std::optional<std::string>(); });
  EXPECT_EQ(std::get<SettingsError>(empty).kind, SettingsFailure::Read);
  auto garbled = ReadFileStoreOptions(
      [](std::string_view) -> global::Expected<std::optional<std::string>> { return std::optional<std::string>("{x"); });
  EXPECT_EQ(std::get<SettingsError>(garbled).kind, SettingsFailure::Format);
}

TEST(FileStoreOptions, EndpointForms) {
  // An empty connEndpoint marks a case where only the result of FixS3Endpoint is compared.
  struct Case {
    std::string endpoint, fixed, connEndpoint;
    bool secure;
  };
  const Case cases[] = {
      {"https://s3.example:9000", "https://s3.example:9000", "s3.example:9000", true},
      {"http://s3.example", "http://s3.example", "s3.example", false},
      {"s3.example:9000", "http://s3.example:9000", "s3.example:9000", false},
      {"HTTPS://s3.example", "http://HTTPS://s3.example", "", false},  // compared case-sensitively
  };
  for (const auto& c : cases) {
    FileStoreOptions o;
    o.S3 = {c.endpoint, "AK", "SK", "files", "", ""};
    EXPECT_EQ(FixS3Endpoint(o), c.fixed);
    auto config = miniostorage::NewConfig(StorageConnString(o));
    if (c.connEndpoint.empty()) continue;
    ASSERT_TRUE(config) << c.endpoint;
    EXPECT_EQ(config->Endpoint, c.connEndpoint);
    EXPECT_EQ(config->Secure, c.secure) << c.endpoint;
    // The options carry an empty region, so this value is a default filled in on the way.
    EXPECT_EQ(config->Region, "us-east-1");
    EXPECT_EQ(config->BucketName, "files");
  }
}

}  // namespace
}  // namespace tarvik::common
