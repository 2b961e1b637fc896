#include <gtest/gtest.h>

#include <sstream>

#include "gopkg/filestore/http_fs.h"
#include "gopkg/filestore/naming.h"
#include "gopkg/filestore/remote/miniostorage/miniostorage.h"
#include "tests/gopkg/filestore/remote/miniostorage/s3_stand_in.h"
#include "tests/gopkg/filestore/temp_dir.h"

namespace tarvik::miniostorage {
namespace {

// The digest takes the whole content and is finished before its name is read, so equal content
// leads to the same object name.
std::string NameOf(const std::string& content) {
  filestore::ContentDigest d;
  d.Update(content);
  d.Finish();
  return d.Name();
}

class S3Test : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterStorage();
    auto s3 = testing::GetS3StandIn();
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs with an empty
    // endpoint.
    ASSERT_TRUE(s3);
    s3_ = *s3;
  }
  std::shared_ptr<remote::Storage> Open(std::string prefix, std::stop_token stop = {}, std::string accessKey = "") {
    auto s = remote::NewStorage(stop, ConnString(s3_.endpoint, accessKey.empty() ? s3_.accessKey : accessKey,
                                                 s3_.secret, "", s3_.bucket, prefix, "", false));
    EXPECT_TRUE(s) << s.error().Message();
    return s ? *s : nullptr;
  }
  testing::S3StandIn s3_;
};

TEST_F(S3Test, UploadWithTypeAndMetadataThenExistsOpenRangeRemove) {
  auto storage = Open("tests/upload");
  ASSERT_TRUE(storage);
  // The parts are 9, 3000 and 6 bytes long, 3015 in all, which puts the closing "%%EOF" at offset
  // 3010.
  const std::string content = "%PDF-1.4\n" + std::string(3000, 'x') + "\n%%EOF";
  const std::string name = NameOf(content);

  auto [before, beforeErr] = storage->IsExists(name);
  EXPECT_FALSE(before);
  EXPECT_FALSE(beforeErr);  // not found is reported as an error beside false

  std::istringstream in(content);
  auto up = storage->GetUploader().Upload(
      name, in, {remote::WithContentType("application/pdf"), remote::WithMetadata({{"origName", "Счёт 12.pdf"}})});
  ASSERT_TRUE(up) << up.error().Message();
  EXPECT_TRUE(storage->IsExists(name).first);

  auto info = storage->Stat(name);
  ASSERT_TRUE(info) << info.error().Message();
  // Stat reports the full object key with the prefix, while the calls themselves take the bare
  // name.
  EXPECT_EQ(info->Name, "tests/upload/" + name);
  EXPECT_EQ(info->Size, static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(info->Mode, 0644u);
  EXPECT_FALSE(info->IsDir);
  EXPECT_EQ(info->Sys["content-type"], "application/pdf");
  // The metadata key was given as "origName" but comes back in lower case behind the x-amz-meta-
  // prefix. The Cyrillic value must survive the trip through an HTTP header unchanged.
  EXPECT_EQ(info->Sys["x-amz-meta-origname"], "Счёт 12.pdf");
  EXPECT_GT(info->ModTime.time_since_epoch().count(), 0);

  // Served through the file system view, with ranges.
  auto fs = filestore::NewHttpFS(::testing::TempDir() + "/httpfs-s3", {filestore::WithRemoteStorage(storage)});
  ASSERT_TRUE(fs);
  auto served = (*fs)->OpenForServing("/" + name);
  ASSERT_TRUE(served) << served.error().Message();
  EXPECT_EQ(served->contentType, "application/pdf");
  EXPECT_EQ(served->size, static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(*served->ReadRange(0, 9), "%PDF-1.4\n");
  // The second argument is a length and is cut at the end of the object: 50 bytes asked from
  // offset 3010 give the last 5.
  EXPECT_EQ(*served->ReadRange(static_cast<std::int64_t>(content.size()) - 5, 50), "%%EOF");

  auto file = storage->Open(name);
  ASSERT_TRUE(file);
  // Seek returns the new absolute position, here 3015 - 5 = 3010, even when the offset counts from
  // the end.
  ASSERT_EQ(*(*file)->Seek(-5, SEEK_END), static_cast<std::int64_t>(content.size()) - 5);
  char buf[16];
  auto n = (*file)->Read(buf, sizeof buf);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(std::string(buf, *n), "%%EOF");
  // Reading at the end gives zero bytes and no error.
  EXPECT_EQ(*(*file)->Read(buf, sizeof buf), 0u);

  // Removal through the file system view must delete the remote object itself, so the next check
  // asks the storage directly.
  ASSERT_TRUE((*fs)->Remove("/" + name));
  EXPECT_FALSE(storage->IsExists(name).first);
}

TEST_F(S3Test, ReadsAcrossTheReadAheadWindowGiveEveryByteOnce) {
  auto storage = Open("big");
  ASSERT_TRUE(storage);
  std::string content(1536 * 1024, '\0');
  // The pattern repeats every 23 bytes, which divides neither a power of two nor the 100000-byte
  // buffer, so a block of such a size that is skipped or read twice shifts the letters and shows
  // up.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  const std::string name = NameOf(content);
  std::istringstream in(content);
  ASSERT_TRUE(storage->GetUploader().Upload(name, in, {}));
  auto file = storage->Open(name);
  ASSERT_TRUE(file);
  ASSERT_EQ(*(*file)->Seek(1000, SEEK_SET), 1000);
  std::string whole;
  std::vector<char> buf(100000);
  for (;;) {
    auto got = (*file)->Read(buf.data(), buf.size());
    ASSERT_TRUE(got) << got.error().Message();
    // A read may return less than the buffer holds; only zero marks the end.
    if (*got == 0) break;
    whole.append(buf.data(), *got);
  }
  // Compared as a bool, so a mismatch does not print two strings of about 1.5 MB.
  EXPECT_TRUE(whole == content.substr(1000));
  ASSERT_TRUE(storage->Remove(name));
}

TEST_F(S3Test, WriterStoresOnlyWhenClosed) {
  auto storage = Open("");
  ASSERT_TRUE(storage);
  const std::string name = NameOf("written in parts");
  {
    auto w = storage->Create(name, {});
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->Write("written "));
  }  // dropped unclosed
  EXPECT_FALSE(storage->IsExists(name).first);
  auto w = storage->Create(name, {});
  ASSERT_TRUE((*w)->Write("written "));
  ASSERT_TRUE((*w)->Write("in parts"));
  ASSERT_TRUE((*w)->Close());
  auto info = storage->Stat(name);
  ASSERT_TRUE(info);
  // With an empty prefix the key is the bare name, without a leading slash.
  EXPECT_EQ(info->Name, name);
  EXPECT_EQ(info->Size, 16);
  // A writer can be closed once; the second Close reports an error.
  EXPECT_FALSE((*w)->Close());
  ASSERT_TRUE(storage->Remove(name));
}

TEST_F(S3Test, CancelledStorageWritesNothing) {
  std::stop_source stop;
  auto storage = Open("cancel", stop.get_token());
  ASSERT_TRUE(storage);
  const std::string name = NameOf("never stored");
  auto w = storage->Create(name, {});
  ASSERT_TRUE((*w)->Write("never "));
  // The token was handed over when the storage was opened, yet a writer that already exists must
  // notice the stop at its next Write.
  stop.request_stop();
  auto write = (*w)->Write("stored");
  ASSERT_FALSE(write);
  EXPECT_TRUE(remote::IsCancelled(write.error()));
  EXPECT_FALSE((*w)->Close());
  // A second storage without a stop token does this check, because a request through the cancelled
  // one could fail for that reason alone.
  EXPECT_FALSE(Open("cancel")->IsExists(name).first);
}

// The stand-in checks the access key (not SigV4 signatures: see the SigV4 vector test).
TEST_F(S3Test, RefusedCredentialsFailWithoutShowingTheSecret) {
  auto storage = Open("", {}, "NOBODY");
  // Opening does not check the credentials; the refusal arrives with the first request.
  ASSERT_TRUE(storage);
  std::istringstream in("x");
  auto up = storage->GetUploader().Upload(NameOf("x"), in, {});
  ASSERT_FALSE(up);
  EXPECT_NE(up.error().Message().find("InvalidAccessKeyId"), std::string::npos) << up.error().Message();
  EXPECT_EQ(up.error().Message().find(s3_.secret), std::string::npos);
}

TEST_F(S3Test, MetadataWithLineBreaksIsRefused) {
  auto storage = Open("");
  ASSERT_TRUE(storage);
  std::istringstream in("y");
  // Sent as it is, the line break would end the metadata header and turn the rest into an
  // X-Amz-Acl header of its own.
  auto up = storage->GetUploader().Upload(NameOf("y"), in,
                                          {remote::WithMetadata({{"origName", "a\r\nX-Amz-Acl: public-read"}})});
  ASSERT_FALSE(up);
  EXPECT_FALSE(storage->IsExists(NameOf("y")).first);
}

}  // namespace
}  // namespace tarvik::miniostorage
