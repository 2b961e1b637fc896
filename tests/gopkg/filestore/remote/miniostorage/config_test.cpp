#include "gopkg/filestore/remote/miniostorage/config.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "gopkg/filestore/remote/miniostorage/miniostorage.h"
#include "gopkg/filestore/remote/remote.h"

namespace tarvik::miniostorage {
namespace {

TEST(ConnString, PathAndQueryFollowTheArguments) {
  struct Case {
    std::string endpoint, bucket, prefix, region;
    bool secure;
    std::string url;
  };
  // Slashes at both ends of the prefix are dropped, so "//a//" becomes "/a" after the bucket.
  // Region and secure appear only when set, region first, and a space in the region turns into a
  // plus.
  const Case cases[] = {
      {"s3.local:9000", "files", "", "", false, "minio://AK:SK@s3.local:9000/files"},
      {"s3.local:9000", "files", "a/b/", "eu-west-1", true, "minio://AK:SK@s3.local:9000/files/a/b?region=eu-west-1&secure=1"},
      {"s3.local", "files", "//a//", "", true, "minio://AK:SK@s3.local/files/a?secure=1"},
      {"s3.local", "files", "", "my region", false, "minio://AK:SK@s3.local/files?region=my+region"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConnString(c.endpoint, "AK", "SK", "", c.bucket, c.prefix, c.region, c.secure), c.url);
  }
}

TEST(ConnString, CredentialsAreEscapedAndReadBack) {
  const std::string url = ConnString("h:1", "a:k@/?", "s/e:c@r?e#t%", "tok en", "files", "p", "", false);
  // The raw secret holds '/', '@', '?' and '#', which would cut the user info short if they stood
  // in the URL unescaped.
  EXPECT_EQ(url.find("s/e:c@"), std::string::npos) << url;
  auto c = NewConfig(url);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->AccessKeyID, "a:k@/?");
  EXPECT_EQ(c->SecretKey, "s/e:c@r?e#t%");
  EXPECT_EQ(c->Token, "tok en");
  EXPECT_EQ(c->Endpoint, "h:1");
}

TEST(NewConfig, ReadsEndpointBucketPrefixRegionAndSecure) {
  auto c = NewConfig("minio://AK:SK@127.0.0.1:9000/files/a/b?secure=true");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Endpoint, "127.0.0.1:9000");
  EXPECT_EQ(c->AccessKeyID, "AK");
  EXPECT_EQ(c->SecretKey, "SK");
  EXPECT_EQ(c->BucketName, "files");
  EXPECT_EQ(c->Prefix, "a/b");
  // The URL names no region, so this value is the default.
  EXPECT_EQ(c->Region, "us-east-1");
  EXPECT_TRUE(c->Secure);

  // Missing user info and a missing prefix are not errors; both read back as empty strings.
  auto plain = NewConfig("minio://h/files?region=eu-central-1&secure=0");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Prefix, "");
  EXPECT_EQ(plain->Region, "eu-central-1");
  EXPECT_FALSE(plain->Secure);
  EXPECT_EQ(plain->SecretKey, "");

  auto yes = NewConfig("minio://AK:TOPSECRET@h/files?secure=yes");
  ASSERT_FALSE(yes);
  EXPECT_EQ(yes.error().Message(), "strconv.ParseBool: parsing \"yes\": invalid syntax");
  // The space makes the URL invalid, and the error for it must not repeat the password part of the
  // URL.
  auto broken = NewConfig("minio://AK:TOPSECRET@h/fi les");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message().find("TOPSECRET"), std::string::npos);
}

TEST(Registry, OpensByScheme) {
  RegisterStorage();
  RegisterStorage();  // idempotent for its own prototype
  // A second prototype object under a taken scheme is refused, and so is a null prototype under a
  // free one.
  EXPECT_THROW(remote::Register("minio", std::make_shared<const MinioStorage>()), std::logic_error);
  EXPECT_THROW(remote::Register("other", nullptr), std::logic_error);
  try {
    remote::Register("minio", std::make_shared<const MinioStorage>());
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Register called twice for storage minio");
  }

  struct Case {
    std::string url, message;
  };
  const Case cases[] = {
      {"", "URL cannot be empty"},
      {"://x", "no scheme"},
      {"nothing", "no scheme"},
      {"ftp://h/b", "unknown storage ftp (forgotten import?)"},
  };
  for (const auto& c : cases) {
    auto s = remote::NewStorage({}, c.url);
    ASSERT_FALSE(s) << c.url;
    EXPECT_EQ(s.error().Message(), c.message);
  }
  // Opening succeeds although the test starts no server, so it does not depend on reaching the
  // endpoint.
  auto s = remote::NewStorage({}, ConnString("127.0.0.1:1", "AK", "SK", "", "files", "pre/fix", "", false));
  ASSERT_TRUE(s) << s.error().Message();
  auto* minio = dynamic_cast<MinioStorage*>(s->get());
  ASSERT_NE(minio, nullptr);
  EXPECT_EQ(minio->ObjectKey("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), "pre/fix/ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");

  // Crafted names never become object keys.
  for (const std::string bad : {"../../other-bucket/x", "ABCDEFGHIJKLMNOPQRSTUVWXYZ23456/", ""}) {
    // The second name has the valid length of 32 characters and differs only in its final slash,
    // so a length check alone would let it through.
    auto st = (*s)->Stat(bad);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "invalid file name: " + bad);
    EXPECT_FALSE((*s)->Remove(bad));
    EXPECT_FALSE((*s)->Open(bad));
    EXPECT_FALSE((*s)->Create(bad, {}));
  }
}

}  // namespace
}  // namespace tarvik::miniostorage
