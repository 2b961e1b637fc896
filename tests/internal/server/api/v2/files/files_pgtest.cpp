/*
 * Drives the upload and download routes against a test database, with the contents kept in a local
 * directory or an object store. An upload travels as a multipart body: its contents go to the
 * store, a row per file goes to linked_files, and the row ids go to pparam.save as one value. A
 * download runs the other way: the address with an id alone redirects to one that also has the
 * file name, and that one serves the bytes. Tests script the database's answers first, send the
 * request, then compare the reply with the rows, the recorded calls and the files on disk.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "gopkg/filestore/remote/miniostorage/miniostorage.h"
#include "internal/server/common/file_store_options.h"
#include "pkg/global/uuid.h"
#include "pkg/settings/config.h"
#include "tests/gopkg/filestore/remote/miniostorage/s3_stand_in.h"
#include "pkg/httpserver/server.h"
#include "tests/internal/server/api/v2/credentials_kit.h"
#include "tests/support/run_program.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;
using boost::json::object;

// Has no delimiter dashes of its own: Multipart puts two more in front of it, and two behind it at
// the end of the body. It must not occur inside any content a test sends.
constexpr std::string_view kBoundary = "----tarvikFormBoundary7MA4YWxkTrZu0gW";
// The range tests count on these first bytes: 0 to 3 are "%PDF" and 5 to 7 are "1.4".
const std::string kPdf = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer\n%%EOF\n";

struct FormPart {
  std::string name;
  std::string content;
  // Its presence, even with an empty content, is what makes a part a file and not a plain field.
  std::optional<std::string> filename{};
};

// Writes the parts in the order given, since the order of the stored rows and of the saved ids
// follows from it. With no parts the body is the closing delimiter alone.
std::string Multipart(const std::vector<FormPart>& parts) {
  std::string body;
  for (const auto& p : parts) {
    body += "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.filename) body += "; filename=\"" + *p.filename + "\"";
    body += "\r\n";
    if (p.filename) body += "Content-Type: application/octet-stream\r\n";
    // The empty line ends the headers of the part; the line break after the content belongs to the
    // next delimiter and not to the content.
    body += "\r\n" + p.content + "\r\n";
  }
  return body + "--" + std::string(kBoundary) + "--\r\n";
}

// The arguments change places here: the name becomes the filename, while the form field itself is
// called "file".
FormPart File(std::string name, std::string content) { return {"file", std::move(content), std::move(name)}; }

// Gives a test a logged-in user, a document to attach files to and an uploads directory of its
// own. A test that scripts nothing gets a successful save.
class FilesTest : public CredentialsTest {
protected:
  void SetUp() override {
    Open("files_api");
    const char* work = std::getenv("TARVIK_TEST_WORK");
    // The new UUID keeps tests and parallel runs out of each other's files, which the counts of
    // StoredOnDisk depend on.
    uploads_ = std::string(work ? work : "/tmp") + "/files-uploads-" + global::NewUUID();
    // This is the configuration of the whole process, so the directory is set anew for each test.
    settings::ProcessConfig()->Opts().Paths.UploadsDir = uploads_;
    user_ = kit_->Employee("Иванов Иван", "ivanov", "p");
    bearer_ = kit_->Bearer(user_, kit_->OpenFamily(user_));
    doc_ = db_->Scalar("insert into object (id_cls, name) values (1, 'Договор 7') returning id_obj::text");
    db_->ScriptResult("pparam.save", R"({"params":{"20001":{"value":"saved"}}})");
  }
  void TearDown() override {
    std::error_code ec;
    // The error code form does not throw, and a directory that was not created, as in tests
    // without a stored file, is no error.
    fs::remove_all(uploads_, ec);
  }

  // Adds the login and the content type with the matching boundary, so tests of a missing login or
  // a wrong type go to the kit directly.
  Reply Upload(const std::vector<FormPart>& parts, std::vector<httpserver::Header> extra = {}) {
    extra.push_back(bearer_);
    extra.emplace_back("Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary));
    return kit_->Call("POST", "/files/upload", Multipart(parts), std::move(extra));
  }
  // Puts the four fields that name the place of the value before the files. The row and the column
  // are sent empty, not left out.
  std::vector<FormPart> Form(std::vector<FormPart> files) {
    std::vector<FormPart> parts{{"id_obj", doc_}, {"id_param", "20001"}, {"id_row", ""}, {"id_col", ""}};
    for (auto& f : files) parts.push_back(std::move(f));
    return parts;
  }
  // Rows of linked_files in the order they were written.
  std::vector<std::vector<std::string>> Files() {
    std::vector<std::vector<std::string>> out;
    // Tests pick cells by number: 0 id, 1 original name, 2 size, 3 name in the store, 4 type, 5
    // creator, 6 rep, 7 access by link, 8 lifetime. The ctid settles the order of rows with equal
    // creation times. Nulls become empty texts.
    for (const auto& row : db_->Query("select id::text, orig_file_name, size_bytes::text, fname, type, creator::text, rep::text,"
                      " access_by_link::text, coalesce(max_lifetime::text, '') from linked_files order by created_at, ctid")) {
      out.emplace_back();
      for (const auto& cell : row) out.back().push_back(cell.value_or(""));
    }
    return out;
  }
  // The arguments of the recorded saves as objects, oldest first, so a test can check single keys
  // and the number of saves.
  std::vector<object> Saves() {
    std::vector<object> out;
    for (const auto& c : db_->Calls("pparam.save")) out.push_back(boost::json::parse(c).as_object());
    return out;
  }
  size_t StoredOnDisk() {
    size_t n = 0;
    std::error_code ec;
    // The directory may not exist when nothing was stored locally, and that counts as zero files.
    if (!fs::exists(uploads_)) return 0;
    for (auto it = fs::recursive_directory_iterator(uploads_, ec); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) ++n;
    return n;
  }
  // A file listed by the upload route.
  std::string Uploaded(const std::string& name, const std::string& content) {
    auto r = Upload(Form({File(name, content)}));
    // An EXPECT because the ASSERT macros need a function that returns void. The id is then taken
    // from the last row, so it belongs to this file only if the upload succeeded.
    EXPECT_EQ(r.Code(), 0) << r.raw;
    return Files().back()[0];
  }
  // Sends no credential unless the caller passes one, so a test that needs a login adds bearer_
  // itself.
  Reply Download(const std::string& path, std::vector<httpserver::Header> headers = {}, std::string method = "GET") {
    return kit_->Call(method, "/files/download/" + path, "", std::move(headers));
  }

  std::string uploads_, user_, doc_;
  httpserver::Header bearer_;
};

TEST_F(FilesTest, TwoFilesAreStoredListedAndSavedAsOneValue) {
  auto r = Upload(Form({File("договор.pdf", kPdf), File("notes.txt", "plain words")}));
  ASSERT_EQ(r.Code(), 0) << r.raw;
  auto rows = Files();
  // The cells are read by index below, so a wrong number of rows must stop the test here.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], "договор.pdf");
  EXPECT_EQ(rows[0][2], std::to_string(kPdf.size()));
  EXPECT_EQ(rows[0][3].size(), 32u);
  EXPECT_EQ(rows[0][4], "application/pdf");
  EXPECT_EQ(rows[0][5], user_);
  EXPECT_EQ(rows[1][1], "notes.txt");
  EXPECT_EQ(rows[1][4], "text/plain; charset=utf-8");
  // Uploads are no generated files: they never expire and need a credential.
  EXPECT_EQ(rows[0][6], "false");
  EXPECT_EQ(rows[0][7], "false");
  EXPECT_EQ(rows[0][8], "");

  auto saves = Saves();
  ASSERT_EQ(saves.size(), 1u);
  // Both files make one save, and its value is the row ids joined by a comma in the order of the
  // form.
  EXPECT_EQ(saves[0].at("value"), boost::json::value(rows[0][0] + "," + rows[1][0]));
  EXPECT_EQ(saves[0].at("id_obj"), boost::json::value(doc_));
  EXPECT_EQ(saves[0].at("id_param"), "20001");
  EXPECT_EQ(saves[0].at("userId"), boost::json::value(user_));
  EXPECT_FALSE(saves[0].contains("id_serv"));
  // The result of the save is answered under the id of the object it was made for.
  EXPECT_EQ(r.Result(), boost::json::parse(R"({")" + doc_ + R"(":{"params":{"20001":{"value":"saved"}}}})"));
}

TEST_F(FilesTest, TheSameContentIsStoredOnce) {
  ASSERT_EQ(Upload(Form({File("a.txt", "same bytes")})).Code(), 0);
  ASSERT_EQ(Upload(Form({File("b.txt", "same bytes")})).Code(), 0);
  auto rows = Files();
  ASSERT_EQ(rows.size(), 2u);
  // Two uploads keep two rows with their own names, but both rows point to one stored content.
  EXPECT_EQ(rows[0][3], rows[1][3]);
  EXPECT_EQ(StoredOnDisk(), 1u);
}

TEST_F(FilesTest, SizeLimit) {
  // The limit is in bytes, and the message shows 1024 as "1.0 KB".
  db_->ScriptResult("upload_size_limit", "1024");
  auto big = Upload(Form({File("big.bin", std::string(2000, 'x'))}));
  EXPECT_EQ(big.Code(), 4000);
  EXPECT_EQ(big.Msg(), "Размер файла \"big.bin\" превышает максимально допустимый размер 1.0 KB");
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(Saves().empty());

  // The second of three too large: the first stays stored and listed, nothing is saved.
  auto three = Upload(Form({File("one.txt", "1"), File("two.bin", std::string(1025, 'y')), File("three.txt", "3")}));
  EXPECT_EQ(three.Code(), 4000);
  auto rows = Files();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "one.txt");
  EXPECT_TRUE(Saves().empty());

  // No row: a limit of 0; an empty file passes, a byte is too much.
  db_->ScriptNull("upload_size_limit");
  EXPECT_EQ(Upload(Form({File("empty.txt", "")})).Code(), 0);
  auto one = Upload(Form({File("byte.txt", "b")}));
  EXPECT_EQ(one.Code(), 4000);
  EXPECT_EQ(one.Msg(), "Размер файла \"byte.txt\" превышает максимально допустимый размер 0 B");
}

TEST_F(FilesTest, NoFilesAndServiceValues) {
  auto none = Upload(Form({}));
  ASSERT_EQ(none.Code(), 0) << none.raw;
  ASSERT_EQ(Saves().size(), 1u);
  // A form without files still saves, with an empty text as the value.
  EXPECT_EQ(Saves()[0].at("value"), "");
  db_->ClearCalls();

  // A service value is addressed by id_serv and id_org in place of id_obj, and the answer is then
  // keyed by the service id.
  auto serv = Upload({{"id_serv", "777"}, {"id_org", "org-1"}, {"id_param", "5"}, File("s.txt", "service file")});
  ASSERT_EQ(serv.Code(), 0) << serv.raw;
  auto saves = Saves();
  ASSERT_EQ(saves.size(), 1u);
  const std::string id = Files().back()[0];
  // The whole object is compared, so an extra key such as id_obj would fail the test. The postData
  // key is sent as null.
  EXPECT_EQ(saves[0], boost::json::parse(R"({"id_serv":"777","id_org":"org-1","id_param":"5","id_row":"","id_col":"",)"
                                         R"("value":")" + id + R"(","postData":null,"userId":")" + user_ + R"("})"));
  EXPECT_EQ(serv.Result().as_object().begin()->key(), "777");
}

TEST_F(FilesTest, ABodyThatIsNoMultipartIsRefused) {
  // In turn: another type, multipart without a boundary, and a boundary that does not occur in the
  // body. The login is valid, so the refusal is about the body.
  for (std::string contentType : {"application/json", "multipart/form-data", "multipart/form-data; boundary=zz"}) {
    auto r = kit_->Call("POST", "/files/upload", "{\"a\":1}", {bearer_, {"Content-Type", contentType}});
    EXPECT_EQ(r.status, 400) << contentType;
    EXPECT_EQ(r.Code(), 4005) << contentType;
    EXPECT_EQ(r.Msg(), "Возникла ошибка при разборе multipart сообщения") << contentType;
  }
  // This request has no content type either, yet it answers 401 and not 400, so the login is
  // checked before the body is parsed.
  EXPECT_EQ(kit_->Call("POST", "/files/upload", Multipart({})).status, 401) << "uploads need a login";
}

TEST_F(FilesTest, SaveAnswers) {
  // Each case scripts one outcome of the save and then uploads a form without files, so storing
  // cannot affect the answer. The numbers 1, 2 and 3 in the messages tell a failed call, a missing
  // row and a null result apart. An error key gives code 4000 whatever its type, while a warning
  // alone leaves the code at 0.
  struct Case {
    std::string name;
    std::function<void()> script;
    int64_t code;
    std::string msg;
  } cases[] = {
      {"fails", [&] { db_->ScriptRaise("pparam.save", "нельзя"); }, 4002, "Ошибка при изменении значения (1)"},
      {"null", [&] { db_->ScriptNull("pparam.save"); }, 4000, "Ошибка при изменении значения (3)"},
      {"error", [&] { db_->ScriptResult("pparam.save", R"({"error":"E","warning":"W"})"); }, 4000, "E"},
      // A value that is no text becomes its message as every other save answer writes it.
      {"a number", [&] { db_->ScriptResult("pparam.save", R"({"error":7.5})"); }, 4000, "7.5000000000000000"},
      {"an integer", [&] { db_->ScriptResult("pparam.save", R"({"error":5})"); }, 4000, "5"},
      {"a flag", [&] { db_->ScriptResult("pparam.save", R"({"error":true})"); }, 4000, ""},
      {"an object", [&] { db_->ScriptResult("pparam.save", R"({"error":{"a":1}})"); }, 4000, ""},
      {"not json", [&] { db_->ScriptResult("pparam.save", R"("text")"); }, 0, ""},
      {"sorted", [&] { db_->ScriptResult("pparam.save", R"({"b":1,"warning":"w","refreshMenu":true,"a":{"z":1,"y":2}})"); },
       0, ""},
      {"no row",
       [&] {
         // Replaces the scripted function by one that returns no rows at all, which is not the
         // same as a null row. It stands last because the other cases need the function it drops.
         db_->ExecScript("drop function pparam.save(jsonb);"
                         "create function pparam.save(p jsonb) returns setof jsonb language sql as 'select null::jsonb where false'");
       },
       4000, "Ошибка при изменении значения (2)"},
  };
  for (const auto& c : cases) {
    c.script();
    auto r = Upload(Form({}));
    EXPECT_EQ(r.Code(), c.code) << c.name << ": " << r.raw;
    EXPECT_EQ(r.Msg(), c.msg) << c.name;
    if (c.name == "not json") {
      // A result that is no object is answered as an empty one.
      EXPECT_EQ(r.Result(), boost::json::parse(R"({")" + doc_ + R"(":{}})"));
    }
    if (c.name == "sorted") {
      // Looks at the raw text because comparing parsed objects ignores the order of keys. The
      // order must be alphabetical in nested objects too: z and y come out as y and z.
      EXPECT_NE(r.raw.find(R"({")" + doc_ + R"(":{"a":{"y":2,"z":1},"b":1,"refreshMenu":true,"warning":"w"}})"),
                std::string::npos)
          << r.raw;
    }
  }
}

// Settings of the wrong shape and absent settings are different failures: the first has code 4006
// and no error text, the second 4002 with one. In both cases no value is saved.
TEST_F(FilesTest, StorageSettingsFailures) {
  db_->ScriptResult("file_store_settings", R"("not an object")");
  auto format = Upload(Form({File("a.txt", "a")}));
  EXPECT_EQ(format.Code(), 4006);
  EXPECT_TRUE(format.Errors().empty());
  db_->ScriptNull("file_store_settings");
  auto none = Upload(Form({File("a.txt", "a")}));
  EXPECT_EQ(none.Code(), 4002);
  EXPECT_EQ(none.Errors(), std::vector<std::string>{"результат пустой"});

  EXPECT_TRUE(Saves().empty());
}

TEST_F(FilesTest, IdsAndRedirects) {
  auto bad = Download("abc");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.Code(), 4005);
  EXPECT_EQ(bad.Msg(), "Неправильный идентификатор файла");
  // A well-formed id without a row answers 404 with an empty body, with or without a file name in
  // the address, whereas a malformed id gets 422 and a message.
  for (std::string path : {global::NewUUID(), global::NewUUID() + "/x.pdf"}) {
    auto unknown = Download(path);
    EXPECT_EQ(unknown.status, 404) << path;
    EXPECT_EQ(unknown.raw, "") << path;
  }

  const std::string id = Uploaded("a b ж.pdf", kPdf);
  // Access by link lets the requests below go without a credential.
  db_->Exec("update linked_files set access_by_link = true where id = $1::uuid", {id});
  auto moved = kit_->Call("GET", "/files/download/" + id + "?x=1");
  EXPECT_EQ(moved.status, 301);
  // The stored name is written into the path with a space as + and other letters as UTF-8 bytes,
  // so ж becomes %D0%B6. The query of the request is carried over.
  EXPECT_EQ(moved.Header("Location"), "/api/v2/files/download/" + id + "/a+b+%D0%B6.pdf?x=1");
  auto head = kit_->Call("HEAD", "/files/download/" + id);
  EXPECT_EQ(head.status, 301);
  EXPECT_EQ(head.Header("Location"), "/api/v2/files/download/" + id + "/a+b+%D0%B6.pdf");
}

// A real client follows the redirect: a name that is a dot segment must reach the second route
// as it is, not be resolved away by the client.
TEST_F(FilesTest, ARealClientFollowsTheRedirectOfADotName) {
  httpserver::ServerOptions o;
  // Port 0 lets the system choose a free port, so the real one is known only after Listen and is
  // read from the server below.
  o.address = "127.0.0.1:0";
  o.threads = 2;
  httpserver::Server server(kit_->Routes(), o);
  ASSERT_TRUE(server.Listen().ok());
  server.Start();
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port()) + "/api/v2/files/download/";
  struct Case {
    const char* name;
    const char* segment;  // of the redirect
  };
  // The names "." and ".." have their dots escaped because clients treat them as steps in a path.
  // Three dots, or dots next to other letters, are ordinary names and stay as they are.
  const Case cases[] = {{"..", "%2E%2E"}, {".", "%2E"}, {"...", "..."}, {"a.b", "a.b"}, {"..x", "..x"}};
  for (const auto& k : cases) {
    const std::string content = std::string("content of ") + k.name;
    const std::string id = Uploaded(k.name, content);
    db_->Exec("update linked_files set access_by_link = true where id = $1::uuid", {id});
    EXPECT_EQ(kit_->Call("GET", "/files/download/" + id).Header("Location"),
              "/api/v2/files/download/" + id + "/" + k.segment)
        << k.name;
    TempDir dir;
    // curl follows at most three redirects and prints the last status and address, so the check
    // below sees where it really ended up and not just what was sent.
    auto run = RunProgram("/usr/bin/curl", dir.Path(),
                          "-sS -L --max-redirs 3 -o body -w '%{http_code} %{url_effective}' '" + base + id + "'");
    ASSERT_EQ(run.status, 0) << k.name << " " << run.err;
    EXPECT_EQ(run.out, "200 " + base + id + "/" + k.segment) << k.name;
    EXPECT_EQ(ReadText(dir.Path() + "/body"), content) << k.name;
  }
  server.Stop();
}

TEST_F(FilesTest, TheSecondRouteServesTheStoredFile) {
  const std::string id = Uploaded("a.pdf", kPdf);
  const std::string path = id + "/a.pdf";
  auto whole = Download(path, {bearer_});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.raw, kPdf);
  // The length announced in the headers, checked apart from the body that arrived.
  EXPECT_EQ(whole.declaredLength, static_cast<int64_t>(kPdf.size()));
  EXPECT_EQ(whole.Header("Content-Type"), "application/pdf");
  EXPECT_EQ(whole.Header("Content-Disposition"), "") << "a PDF opens in the browser";
  EXPECT_FALSE(whole.Header("Last-Modified").empty());

  // Both ends of a range count, so 0-3 is four bytes.
  auto part = Download(path, {bearer_, {"Range", "bytes=0-3"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.raw, "%PDF");
  EXPECT_EQ(part.Header("Content-Range"), "bytes 0-3/" + std::to_string(kPdf.size()));
  auto beyond = Download(path, {bearer_, {"Range", "bytes=999999-"}});
  EXPECT_EQ(beyond.status, 416);
  // A range past the end is refused, and the header then tells the full size with a star in place
  // of the range.
  EXPECT_EQ(beyond.Header("Content-Range"), "bytes */" + std::to_string(kPdf.size()));
  // Opening a stored file marks its use: its time is the last download's, so a time after it.
  EXPECT_EQ(Download(path, {bearer_, {"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}}).status, 304);
  auto head = Download(path, {bearer_}, "HEAD");
  EXPECT_EQ(head.status, 200);
  // A HEAD request must announce the size of the file as a GET does.
  EXPECT_EQ(head.declaredLength, static_cast<int64_t>(kPdf.size()));

  // A stored name that is not in the store.
  db_->Exec("update linked_files set fname = 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' where id = $1::uuid", {id});
  // The row still exists, but its content cannot be found. This check comes last because the
  // changed row no longer serves the file.
  EXPECT_EQ(Download(path, {bearer_}).status, 404);
}

TEST_F(FilesTest, ScriptTypesGoOutAsAttachments) {
  const std::string html = Uploaded("page.html", "<html><script>alert(1)</script></html>");
  // The address has another name than the upload, and the attachment header repeats the name from
  // the address, not the stored "page.html".
  auto r = Download(html + "/page%20%D0%B6.html", {bearer_});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename*=UTF-8''page%20%D0%B6.html");
}

TEST_F(FilesTest, WhoMayDownload) {
  const std::string id = Uploaded("secret.pdf", kPdf);
  const std::string cookie = "media-cookie-" + global::NewUUID();
  // The table holds the SHA-256 of the cookie, while the request further down sends the plain
  // value.
  db_->Exec("insert into code_access_media (id_code_accs, family_id, session_token_hash) "
            "select id_code_accs, gen_random_uuid(), $2 from code_access where id_obj_pers = $1::uuid",
            {user_, global::GetSHA256(cookie)});
  // The two literals join into one, so the hash is taken over the token followed by its salt,
  // "app-toks".
  db_->Exec("insert into apps (id_pers, token, salt) values ($1::uuid, $2, 's')", {user_, global::GetSHA256("app-tok" "s")});
  // The user is the right one and the token is made the regular way, but for a database called
  // "other", so it must be refused for that alone.
  const httpserver::Header otherDb{"Authorization", "Bearer " + kit_->AccessToken(user_, global::NewUUID(), "other")};
  // A cookie, once sent, decides alone: a wrong one is refused even though a valid bearer stands
  // beside it.
  struct Case {
    std::string name;
    std::vector<httpserver::Header> headers;
    int status;
  } cases[] = {
      {"nothing", {}, 401},
      {"valid cookie, no Authorization", {{"Cookie", "media_session=" + cookie}}, 200},
      {"wrong cookie, valid bearer", {{"Cookie", "media_session=wrong"}, bearer_}, 401},
      {"bearer of another database", {otherDb}, 401},
      {"broken bearer", {{"Authorization", "Bearer x.y.z"}}, 401},
      {"application token", {{"X-Token", "app-tok"}}, 200},
      {"wrong application token", {{"X-Token", "other"}}, 401},
  };
  for (const auto& c : cases) {
    auto r = Download(id + "/secret.pdf", c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(r.Code(), 4003) << c.name;
    }
  }
}

TEST_F(FilesTest, MaintenanceRefusesBothDownloadsToEverybody) {
  const std::string id = Uploaded("a.pdf", kPdf);
  // The file is open to anyone with the link and the requests carry a login as well, so the
  // refusal cannot be about access.
  db_->Exec("update linked_files set access_by_link = true where id = $1::uuid", {id});
  kit_->Program().maint = common::MaintState{"Идут работы", true, ""};
  for (std::string path : {id, id + "/a.pdf"}) {
    auto r = Download(path, {bearer_});
    EXPECT_EQ(r.Code(), 4007) << path;
  }
}

TEST_F(FilesTest, ObjectStorage) {
  miniostorage::RegisterStorage();
  auto s3 = GetS3StandIn();
  ASSERT_TRUE(s3);
  // A new prefix keeps the objects of this run apart from those of others. Otherwise the same PDF
  // could already be in the bucket before the first upload.
  const std::string prefix = "uploads-" + global::NewUUID();
  db_->ScriptResult("file_store_settings", R"({"type":"s3","s3":{"endpoint":")" + s3->endpoint + R"(","access_key":")" +
                                               s3->accessKey + R"(","secret":")" + s3->secret + R"(","bucket":")" +
                                               s3->bucket + R"(","prefix":")" + prefix + R"("}})");
  const std::string id = Uploaded("отчёт.pdf", kPdf);
  const std::string fname = Files().back()[3];
  EXPECT_EQ(StoredOnDisk(), 0u) << "the local copy goes once the bucket holds the object";

  common::FileStoreOptions options;
  // Opens the bucket with the same settings as the scripted JSON, so the test can look at the
  // object itself without going through the routes.
  options.S3 = {s3->endpoint, s3->accessKey, s3->secret, s3->bucket, prefix, ""};
  auto storage = common::OpenObjectStorage(options, {});
  ASSERT_TRUE(storage) << storage.error().Message();
  auto info = (*storage)->Stat(fname);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Sys["content-type"], "application/pdf");
  // The original name travels with the object as metadata, since the object is found under the
  // name from the fname column.
  EXPECT_EQ(info->Sys["x-amz-meta-origname"], "отчёт.pdf");

  // The name in this address differs from the uploaded one, and the file is still found, by its
  // id.
  auto r = Download(id + "/report.pdf", {bearer_});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.raw, kPdf);
  // Ranges must work on objects from the bucket as they do on local files; bytes 5 to 7 of the PDF
  // are "1.4".
  auto part = Download(id + "/report.pdf", {bearer_, {"Range", "bytes=5-7"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.raw, "1.4");

  // The same content again with the object already there: no local copy either.
  ASSERT_EQ(Upload(Form({File("again.pdf", kPdf)})).Code(), 0);
  EXPECT_EQ(StoredOnDisk(), 0u);
  // The bucket is not emptied by TearDown, which clears just the local directory. One removal is
  // enough because both uploads have the same content and share the object.
  ASSERT_TRUE((*storage)->Remove(fname));
}

}  // namespace
}  // namespace tarvik::testing
