// Attachments read from the database's file store, local or object storage, on a real mail.
#include <gtest/gtest.h>

#include <sstream>

#include "gopkg/filestore/remote/miniostorage/miniostorage.h"
#include "internal/server/common/store_generated_file.h"
#include "internal/server/postman/send.h"
#include "pkg/global/base64.h"
#include "pkg/global/uuid.h"
#include "tests/gopkg/filestore/remote/miniostorage/s3_stand_in.h"
#include "tests/gopkg/filestore/temp_dir.h"
#include "tests/internal/server/postman/fake_smtp.h"
#include "tests/support/server_config.h"
#include "tests/support/smtp_stand_in.h"

namespace tarvik::postman {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Stands in for the settings query: whatever SQL it is given, it answers with the same JSON text
// and never with an error or an empty cell.
common::FirstCellQuery Settings(std::string json) {
  return [json](std::string_view) -> global::Expected<std::optional<std::string>> { return std::optional(json); };
}

// Plays both sides of an attachment: Stored puts a file in the store and lists it in linked_files,
// then SendTo mails a message that names it by id. The database is shared by the suite, while the
// upload directory and the configuration are new for each test.
class Attachments : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The static pointer owns the database from here on, and TearDownTestSuite deletes it.
    db_ = testing::TestDatabase::Create("postman_attachments").release();
    // Object storage has to be registered before a test uses settings of type "s3".
    miniostorage::RegisterStorage();
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  void SetUp() override {
    auto s = testing::GetSmtpStandIn();
    ASSERT_TRUE(s);
    smtp_ = *s;
    config_ = testing::ConfigureMainDatabase(*db_);
    // Must be the directory Stored writes to; otherwise a file listed in the database would not be
    // found when the mail is built.
    config_->Opts().Paths.UploadsDir = uploads_.Path();
    // Scripts live in the shared database, so one left by an earlier test would change which store
    // this test reads from.
    db_->ClearScripts();
  }

  // Stores content as the file routes do and lists it; gives the row's id.
  std::string Stored(const std::string& name, const std::string& content, const std::string& settings = R"({"type":"local"})") {
    std::istringstream in(content);
    auto r = common::StoreGeneratedFileIn(uploads_.Path(), {}, in, name, Settings(settings));
    EXPECT_TRUE(r.ok()) << r.error.Message();
    std::string id = global::NewUUID();
    // The row ties the new id to both names: the original one, which the mail shows, and the
    // stored one, under which the content is found.
    db_->Exec("insert into linked_files (id, orig_file_name, size_bytes, fname, type) values ($1::uuid, $2, $3, $4, $5)",
              {id, name, std::to_string(content.size()), r.info.Name, r.info.Mimetype});
    return id;
  }

  MailData Mail(std::vector<std::string> files) {
    MailData m;
    m.Id = global::NewUUID();
    m.Msg.From = "files-" + m.Id + "@example.test";
    m.Msg.To = std::vector<std::string>{"a@example.test"};
    m.Msg.Subject = "Файлы";
    m.Msg.Body = "see attached";
    m.Msg.Files = std::move(files);
    return m;
  }

  global::Status SendTo(int port, const MailData& m) {
    SendOptions o;
    o.caFile = smtp_.ca;
    logging::Logger quiet(false);
    return Send("main", quiet.With("id", m.Id), *config_, {"127.0.0.1", port, true, "no", "", ""}, m, o);
  }

  static testing::TestDatabase* db_;
  testing::SmtpStandIn smtp_;
  std::shared_ptr<settings::Config> config_;
  testing::TempDir uploads_;
};

testing::TestDatabase* Attachments::db_ = nullptr;

// The PDF is stored first but named last, so the order checked below can only come from the mail's
// list. The unknown id and the malformed one between them are skipped without failing the mail.
TEST_F(Attachments, FoundFilesAreAttachedInOrderAndOthersLeftOut) {
  const std::string pdf = "%PDF-1.7\n" + std::string(300, 'p');
  auto pdfId = Stored("отчёт.pdf", pdf);
  auto textId = Stored("notes.txt", "plain notes");
  auto m = Mail({textId, global::NewUUID(), "not-a-uuid", pdfId});
  ASSERT_TRUE(SendTo(smtp_.noauth, m));
  auto mails = testing::MailsFrom(smtp_, m.Msg.From);
  ASSERT_EQ(mails.size(), 1u);
  const std::string& raw = mails[0].raw;
  size_t text = raw.find("filename=\"notes.txt\"");
  // The Cyrillic name is looked for in its percent-encoded UTF-8 form, two bytes for each letter:
  // "о" is %D0%BE.
  size_t report = raw.find("filename*=UTF-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf");
  ASSERT_NE(text, std::string::npos);
  ASSERT_NE(report, std::string::npos);
  EXPECT_LT(text, report);
  EXPECT_TRUE(Has(raw, "Content-Type: application/pdf\r\n"));
  EXPECT_TRUE(Has(raw, "Content-Type: text/plain; charset=utf-8\r\n"));
  EXPECT_TRUE(Has(raw, global::Base64Encode("plain notes")));
  // Four ids were named and two exist, so exactly two parts prove that a skipped id leaves no
  // empty attachment behind.
  size_t parts = 0;
  for (size_t p = raw.find("Content-Disposition: attachment"); p != std::string::npos;
       p = raw.find("Content-Disposition: attachment", p + 1)) {
    ++parts;
  }
  EXPECT_EQ(parts, 2u);
}

TEST_F(Attachments, ObjectStorageIsReadWhenTheSettingsSayS3) {
  auto s3 = testing::GetS3StandIn();
  ASSERT_TRUE(s3);
  // The values are pasted into the JSON as they are, so none of them may contain a quote or a
  // backslash.
  const std::string settings = R"({"type":"s3","s3":{"endpoint":")" + s3->endpoint + R"(","access_key":")" +
                               s3->accessKey + R"(","secret":")" + s3->secret + R"(","bucket":")" + s3->bucket +
                               R"(","prefix":"mail-attachments"}})";
  // The fresh UUID keeps the content from matching an object left in the bucket by an earlier run.
  const std::string content = "only in the bucket " + global::NewUUID();
  auto id = Stored("bucket.txt", content, settings);  // uploaded, the local copy removed
  // Storing took the settings as an argument, but sending asks the database for them, so the same
  // text has to be scripted there too.
  db_->ScriptResult("file_store_settings", settings);
  auto m = Mail({id});
  ASSERT_TRUE(SendTo(smtp_.noauth, m));
  auto mails = testing::MailsFrom(smtp_, m.Msg.From);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(Has(mails[0].raw, global::Base64Encode(content)));

  // The local store does not have it: with local settings the open fails and nothing is sent.
  db_->ClearScripts();
  // A second mail has its own sender, so the empty result below is not confused with the mail
  // already delivered.
  auto local = Mail({id});
  auto st = SendTo(smtp_.noauth, local);
  EXPECT_FALSE(st);
  EXPECT_TRUE(testing::MailsFrom(smtp_, local.Msg.From).empty());
}

TEST_F(Attachments, WithoutFileStoreSettingsNothingIsSent) {
  // The peer is only there to count connections: whatever is wrong with the settings must be
  // noticed before the server is dialled. Null, a raised error and a type of the wrong kind are
  // tried in turn, each script replacing the one before.
  testing::FakeSmtp peer([](testing::FakeSmtpSession& s) { s.Drain(); });
  auto id = Stored("a.txt", "a");
  db_->ScriptNull("file_store_settings");
  auto st = SendTo(peer.Port(), Mail({id}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "ошибка определения места хранения файла");
  db_->ScriptRaise("file_store_settings", "settings table is gone");
  st = SendTo(peer.Port(), Mail({id}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "settings table is gone");
  db_->ScriptResult("file_store_settings", R"({"type":5})");
  EXPECT_FALSE(SendTo(peer.Port(), Mail({id})));
  EXPECT_EQ(peer.Connections(), 0);
}

}  // namespace
}  // namespace tarvik::postman
