/*
 * Drives upload, download and deletion of the caller's photo over HTTP and checks the answers
 * against database rows, recorded pparam.save calls and stored bytes. Form builds the multipart
 * body and Upload posts it; the file lands in a directory made for the test or, once
 * file_store_settings is scripted as s3, in object storage. The user's own photo and the personnel
 * photo are links told apart by parameter id, 20013134 and 20013112, and download prefers the own
 * one. Scripted database answers carry over from step to step until replaced or deleted from
 * test_script, so the order of steps inside a test matters.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <filesystem>

#include "gopkg/filestore/remote/miniostorage/miniostorage.h"
#include "internal/server/common/file_store_options.h"
#include "pkg/global/uuid.h"
#include "pkg/settings/config.h"
#include "tests/gopkg/filestore/remote/miniostorage/s3_stand_in.h"
#include "tests/internal/server/api/v2/credentials_kit.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;

// The explicit length takes exactly the signature bytes. Plain text follows them, so the tests
// rest on the signature alone and not on a decodable image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png pixels";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg pixels";
const std::string kGif = "GIF89a gif pixels";
constexpr std::string_view kBoundary = "photoBoundary42";

// The part declares image/png whatever the content is, which lets a test show that the declared
// type is not the one stored.
std::string Form(const std::string& name, const std::string& filename, const std::string& content) {
  return "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
         filename + "\"\r\nContent-Type: image/png\r\n\r\n" + content + "\r\n--" + std::string(kBoundary) + "--\r\n";
}

class Photo : public CredentialsTest {
protected:
  void SetUp() override {
    Open("user_photo");
    const char* work = std::getenv("TARVIK_TEST_WORK");
    // The UUID gives each test its own directory, so files left by another run can't satisfy or
    // upset a check. The path must be in the process settings before the first upload.
    uploads_ = std::string(work ? work : "/tmp") + "/photo-uploads-" + global::NewUUID();
    settings::ProcessConfig()->Opts().Paths.UploadsDir = uploads_;
    user_ = kit_->Employee("Иванов Иван", "ivanov", "p");
    bearer_ = kit_->Bearer(user_, kit_->OpenFamily(user_));
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload doesn't throw, so a test that never created the directory still ends
    // quietly.
    fs::remove_all(uploads_, ec);
  }
  Reply Upload(const std::string& body) {
    // The boundary in this header must equal the one Form writes, or the body can't be split into
    // parts.
    return kit_->Call("POST", "/user/upload-photo", body,
                      {bearer_, {"Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary)}});
  }
  Reply Get(const std::string& path, std::vector<httpserver::Header> headers = {}) {
    headers.push_back(bearer_);
    return kit_->Call("GET", path, "", std::move(headers));
  }
  size_t Rows() { return std::stoul(db_->Scalar("select count(*) from linked_files")); }
  // A personnel photo of the user with that content, stored as the upload stores it.
  std::string Personnel(const std::string& name, const std::string& content) {
    // With a scripted answer pparam.save does not link the file as the user's own photo. The
    // script is deleted right after the upload so that later uploads in the same test link
    // normally again.
    db_->ScriptResult("pparam.save", "{}");  // no link of the user's own photo
    EXPECT_EQ(Upload(Form("file", name, content)).Code(), 0);
    db_->Exec("delete from test_script where fn = 'pparam.save'");
    // The newest row is taken because the id is not read from the answer; ctid decides between
    // rows with an equal created_at.
    const std::string id = db_->Scalar("select id::text from linked_files order by created_at desc, ctid desc limit 1");
    db_->Exec("insert into op_file (id_obj, id_prmt, filename) values ($1::uuid, 20013112, $2)", {user_, id});
    return id;
  }

  std::string uploads_, user_;
  httpserver::Header bearer_;
};

TEST_F(Photo, UploadSavesTheUsersOwnPhoto) {
  db_->ScriptResult("pparam.save", R"({"params":{"20013134":{"value":"x"}}})");
  auto r = Upload(Form("file", "me.png", kPng));
  ASSERT_EQ(r.Code(), 0) << r.raw;
  auto row = db_->Query("select id::text, orig_file_name, size_bytes::text, length(fname)::text, type, creator::text from linked_files").at(0);
  EXPECT_EQ(row[1], "me.png");
  EXPECT_EQ(row[2], std::to_string(kPng.size()));
  // The stored name always has 32 characters and is separate from the original name, which is kept
  // in its own column.
  EXPECT_EQ(row[3], "32");
  EXPECT_EQ(row[4], "image/png");
  EXPECT_EQ(row[5], user_);
  auto call = boost::json::parse(db_->Calls("pparam.save").at(0)).as_object();
  EXPECT_EQ(call.at("mode"), "doNotCheck");
  const auto& value = call.at("value").as_object();
  EXPECT_EQ(value.at("id_obj"), boost::json::value(user_));
  EXPECT_EQ(value.at("id_param"), "20013134");
  // The parameter's value is the id of the new linked_files row, so the file must be stored and
  // listed before pparam.save is called.
  EXPECT_EQ(value.at("value"), boost::json::value(*row[0]));
  EXPECT_EQ(value.at("userId"), boost::json::value(user_));
  // The function's answer comes back unchanged, wrapped under the user's id.
  EXPECT_EQ(r.Result(), boost::json::parse(R"({")" + user_ + R"(":{"params":{"20013134":{"value":"x"}}}})"));
}

TEST_F(Photo, TheTypeIsTheContentsAndOnlyImagesPass) {
  // Both the name x.png and the declared type say PNG, but the bytes start as JPEG, so image/jpeg
  // is stored.
  auto jpeg = Upload(Form("file", "x.png", kJpeg));
  ASSERT_EQ(jpeg.Code(), 0) << jpeg.raw;
  EXPECT_EQ(db_->Scalar("select type from linked_files"), "image/jpeg");
  // Forgets the JPEG's call, so that the empty list below speaks for the GIF alone. The one
  // remaining row is the JPEG's.
  db_->ClearCalls();
  auto gif = Upload(Form("file", "a.gif", kGif));
  EXPECT_EQ(gif.status, 400);
  EXPECT_EQ(gif.Code(), 4000);
  EXPECT_EQ(gif.Msg(), "Не поддерживаемый тип файла");
  EXPECT_EQ(Rows(), 1u);
  EXPECT_TRUE(db_->Calls("pparam.save").empty());
}

TEST_F(Photo, RefusedForms) {
  // The scripts run in order and build on each other: a limit of 20, then a null limit, then no
  // script at all. The content of me.png is only 18 bytes, under 20, so the first refusal shows
  // that the limit counts the form around the file too.
  struct Case {
    std::string name;
    std::function<void()> script;
    std::string body;
    std::string msg;
  } cases[] = {
      {"over the limit", [&] { db_->ScriptResult("upload_size_limit", "20"); }, Form("file", "me.png", kPng),
       "Возникла ошибка при разборе multipart сообщения"},
      {"no limit row", [&] { db_->ScriptNull("upload_size_limit"); }, Form("file", "me.png", kPng),
       "Возникла ошибка при разборе multipart сообщения"},
      {"no file part", [&] { db_->Exec("delete from test_script where fn = 'upload_size_limit'"); },
       Form("photo", "me.png", kPng), "Возникла ошибка при открытии файла"},
  };
  for (const auto& c : cases) {
    c.script();
    auto r = Upload(c.body);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.Code(), 4005) << c.name;
    EXPECT_EQ(r.Msg(), c.msg) << c.name;
  }
  EXPECT_EQ(Rows(), 0u);
}

TEST_F(Photo, SettingsAndSaveAnswers) {
  // A raised error gives 4002, while an answer that is valid JSON but only a string gives 4006.
  // Deleting the script brings back the usual settings, which the cases below need to get as far
  // as pparam.save.
  db_->ScriptRaise("file_store_settings", "нет настроек");
  EXPECT_EQ(Upload(Form("file", "me.png", kPng)).Code(), 4002);
  db_->ScriptResult("file_store_settings", R"("garbled")");
  EXPECT_EQ(Upload(Form("file", "me.png", kPng)).Code(), 4006);
  db_->Exec("delete from test_script where fn = 'file_store_settings'");
  struct Case {
    std::string name;
    std::function<void()> script;
    int64_t code;
    std::string msg;
  } cases[] = {
      {"fails", [&] { db_->ScriptRaise("pparam.save", "нельзя"); }, 4002, "Ошибка при изменении значения (1)"},
      {"null", [&] { db_->ScriptNull("pparam.save"); }, 4000, "Ошибка при изменении значения (3)"},
      {"error", [&] { db_->ScriptResult("pparam.save", R"({"error":"E"})"); }, 4000, "E"},
  };
  // Each script replaces the one before it. A raise, a null and an object with "error" are told
  // apart by code and message, and in the last case the function's own text becomes the message.
  for (const auto& c : cases) {
    c.script();
    auto r = Upload(Form("file", "me.png", kPng));
    EXPECT_EQ(r.Code(), c.code) << c.name;
    EXPECT_EQ(r.Msg(), c.msg) << c.name;
    if (c.name == "fails") {
      // The raised text is held back here, unlike in routes that pass it on in the errors list.
      EXPECT_TRUE(r.Errors().empty());
    }
  }
}

TEST_F(Photo, DownloadTheOwnPhotoElseThePersonnelOne) {
  EXPECT_EQ(Get("/user/download-photo").status, 404) << "neither";
  Personnel("staff.png", kPng);
  auto staff = Get("/user/download-photo");
  EXPECT_EQ(staff.status, 200);
  EXPECT_EQ(staff.raw, kPng);

  // No script is set for pparam.save now, so this upload really links the file as the own photo,
  // which then hides the personnel one.
  ASSERT_EQ(Upload(Form("file", "me.jpg", kJpeg)).Code(), 0);
  auto own = Get("/user/download-photo");
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(own.raw, kJpeg);
  EXPECT_EQ(own.Header("Content-Type"), "image/jpeg");
  EXPECT_FALSE(own.Header("Last-Modified").empty());
  // The group's no-cache step takes the conditions off the request: the photo is sent again.
  EXPECT_EQ(Get("/user/download-photo", {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}}).status, 200);
  // Both ends of a byte range are included, so 0-3 is four bytes.
  auto part = Get("/user/download-photo", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.raw, kJpeg.substr(0, 4));

  auto deleted = Get("/user/delete-photo");
  EXPECT_EQ(deleted.Code(), 1000);
  EXPECT_EQ(deleted.Msg(), "Фото успешно удалено");
  EXPECT_EQ(deleted.Result(), "ok");
  // Deleting drops only the link. Both linked_files rows, staff.png and me.jpg, remain, and the
  // next download falls back to the personnel photo.
  EXPECT_EQ(Rows(), 2u) << "the file rows stay";
  EXPECT_EQ(Get("/user/download-photo").raw, kPng) << "the personnel photo again";

  // The personnel link is still in op_file but points to no row now, which must read as a missing
  // photo and not as an error.
  db_->Exec("delete from linked_files");
  EXPECT_EQ(Get("/user/download-photo").status, 404) << "row gone";
}

TEST_F(Photo, AStoredFileThatIsGoneOrRunsScript) {
  Personnel("staff.png", kPng);
  // A name of the right length with no file behind it: the row is found, the file is not, and the
  // answer is an empty 404.
  db_->Exec("update linked_files set fname = 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'");
  auto gone = Get("/user/download-photo");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.raw, "");

  // A refused upload leaves its stored copy; listed as a personnel file written by other routes,
  // HTML goes out as an attachment.
  const std::string html = "<html><script>alert(1)</script></html>";
  ASSERT_EQ(Upload(Form("file", "page.html", html)).Code(), 4000);
  std::string name;
  // Finds the refused file by its size: the page has 38 bytes and staff.png 18, so they can't be
  // confused. A stored name is split into directories, so joining the relative path without its
  // slashes gives the 32 characters back.
  for (const auto& e : fs::recursive_directory_iterator(uploads_))
    if (e.is_regular_file() && e.file_size() == html.size()) {
      const auto rel = fs::relative(e.path(), uploads_).string();
      for (char ch : rel)
        if (ch != '/') name += ch;
    }
  ASSERT_EQ(name.size(), 32u);
  // Only the names change; the type column still says image/png from the first upload.
  db_->Exec("update linked_files set fname = $1, orig_file_name = 'стр.html'", {name});
  auto r = Get("/user/download-photo");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.raw, html);
  // A name outside ASCII goes out percent-encoded as UTF-8, two bytes for each Cyrillic letter:
  // "с" becomes %D1%81.
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename*=UTF-8''%D1%81%D1%82%D1%80.html");
}

TEST_F(Photo, DeleteFailure) {
  // Renaming the table makes the delete statement itself fail.
  db_->Exec("alter table op_file rename to op_file_gone");
  auto r = Get("/user/delete-photo");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при удалении фото пользователя");
}

TEST_F(Photo, ObjectStorage) {
  miniostorage::RegisterStorage();
  auto s3 = GetS3StandIn();
  ASSERT_TRUE(s3);
  // Runs once with a prefix and once without, because the object is called "prefix/name" in the
  // first case and just "name" in the second.
  for (std::string prefix : {"p-" + global::NewUUID(), std::string()}) {
    db_->ScriptResult("file_store_settings", R"({"type":"s3","s3":{"endpoint":")" + s3->endpoint + R"(","access_key":")" +
                                                 s3->accessKey + R"(","secret":")" + s3->secret + R"(","bucket":")" +
                                                 s3->bucket + R"(","prefix":")" + prefix + R"("}})");
    // The UUID makes the content new in each round. Bytes already in the storage are not uploaded
    // again, and the checks on the object's metadata need a real upload.
    const std::string content = kPng + global::NewUUID();
    ASSERT_EQ(Upload(Form("file", "я.png", content)).Code(), 0) << prefix;
    const std::string fname = db_->Scalar("select fname from linked_files order by created_at desc, ctid desc limit 1");
    // The local path is the stored name cut after characters 1 and 3: "abcdef..." lies at
    // a/bc/def... After a successful upload to the storage no local copy may remain there.
    EXPECT_FALSE(fs::exists(uploads_ + "/" + fname.substr(0, 1) + "/" + fname.substr(1, 2) + "/" + fname.substr(3))) << prefix;
    common::FileStoreOptions options;
    // Opens the same bucket and prefix directly, so the object is checked without going through
    // the server.
    options.S3 = {s3->endpoint, s3->accessKey, s3->secret, s3->bucket, prefix, ""};
    auto storage = common::OpenObjectStorage(options, {});
    ASSERT_TRUE(storage);
    auto info = (*storage)->Stat(fname);
    ASSERT_TRUE(info) << info.error().Message();
    EXPECT_EQ(info->Name, prefix.empty() ? fname : prefix + "/" + fname);
    EXPECT_EQ(info->Sys["content-type"], "image/png");
    EXPECT_EQ(info->Sys["x-amz-meta-origname"], "я.png");
    // The same bytes again: not uploaded, the local copy stays.
    ASSERT_EQ(Upload(Form("file", "again.png", content)).Code(), 0);
    // The path is built from the first upload's name, so finding the second upload's copy there
    // also shows that equal bytes get an equal name.
    EXPECT_TRUE(fs::exists(uploads_ + "/" + fname.substr(0, 1) + "/" + fname.substr(1, 2) + "/" + fname.substr(3)));
    auto down = Get("/user/download-photo");
    EXPECT_EQ(down.status, 200) << prefix;
    EXPECT_EQ(down.raw, content) << prefix;
    ASSERT_TRUE((*storage)->Remove(fname));
  }
  // A bucket that is not there: the object cannot be read.
  db_->ScriptResult("file_store_settings", R"({"type":"s3","s3":{"endpoint":"127.0.0.1:)" +
                                               s3->endpoint.substr(s3->endpoint.rfind(':') + 1) + R"(","access_key":")" +
                                               s3->accessKey + R"(","secret":")" + s3->secret + R"(","bucket":"missing"}})");
  auto missing = Get("/user/download-photo");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.Code(), 4000);
  EXPECT_EQ(missing.Msg(), "Возникла ошибка при получении файла");
}

}  // namespace
}  // namespace tarvik::testing
