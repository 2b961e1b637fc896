// Uploads through the real server: refusals answered from the request head with the body unread,
// forms streamed to temporary files and stored from there, and no temporary file left after any
// case (the temporary directory is read after each).

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gopkg/filestore/naming.h"
#include "internal/server/dbpg/dbpg.h"
#include "pkg/global/uuid.h"
#include "pkg/httpserver/server.h"
#include "pkg/settings/config.h"
#include "tests/internal/server/api/v2/credentials_kit.h"
#include "tests/pkg/httpserver/flood_client.h"
#include "tests/pkg/httpserver/test_client.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using httpserver::testing::Connection;
using httpserver::testing::Flood;

// Head announces this boundary in Content-Type and every part repeats it, so the two must stay one
// constant. No test content may contain it after a line break, or the form would split there.
constexpr std::string_view kBoundary = "uploadBoundary9f3";
// Declared lengths within each route's own limit (a longer one is refused as too large, as unread).
constexpr uint64_t kFloodUpload = 250ull * 1000 * 1000;
// Both declared lengths exceed kUnread below: 48 MiB is 50,331,648 bytes and the shorter body here
// is 60,000,000. A client that could send less than kUnread therefore proves that the server did
// not take the body.
constexpr uint64_t kFloodBulk = 60ull * 1000 * 1000;
// What a connection takes of a body the server does not read: socket buffers and the closing drain.
constexpr uint64_t kUnread = 48ull * 1024 * 1024;

// The part ends with its own line break, so the next part or Closing() can be appended directly.
// Name and content go in unescaped; a quote in the name would break the header.
std::string FilePart(const std::string& name, const std::string& content) {
  return "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}
// Without a filename or a content type, the part is a plain form value, not a file.
std::string Field(const std::string& name, const std::string& value) {
  return "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}
// The two trailing dashes mark the end of the form; a body without this line is an unfinished one.
std::string Closing() { return "--" + std::string(kBoundary) + "--\r\n"; }

// Lower-case hex, two digits a byte: 0x9f gives d >> 4 = 9 and d & 15 = 15, so "9f".
std::string Md5(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += {hex[d[i] >> 4], hex[d[i] & 15]};
  return out;
}

// The JSON envelope of a raw answer.
boost::json::value Envelope(const std::string& answer) {
  // The first blank line ends the headers, and the 4 skips its two CRLF pairs. An answer without
  // one is parsed as empty text, which is an error and gives a null value.
  const size_t at = answer.find("\r\n\r\n");
  boost::system::error_code ec;
  auto v = boost::json::parse(at == std::string::npos ? "" : answer.substr(at + 4), ec);
  return ec ? boost::json::value() : v;
}
// A value that is not an object, or has no code, gives -1. An answer that was lost or did not
// parse thus fails a comparison with an expected code, 0 included.
int64_t CodeOf(const boost::json::value& v) {
  return v.is_object() && v.as_object().contains("code") ? v.at("code").to_number<int64_t>() : -1;
}

// Runs a real server on a loopback port for each test, with upload and temporary directories of
// its own, so that rows, stored files and leftovers can be counted from zero.
class UploadsOverTheServer : public CredentialsTest {
protected:
  void SetUp() override {
    Open("uploads_server", 4);
    const char* work = std::getenv("TARVIK_TEST_WORK");
    // The fresh UUID keeps parallel or repeated runs out of each other's files. Both directories
    // lie under this root, so TearDown removes them with one call.
    const std::string root = std::string(work ? work : "/tmp") + "/uploads-server-" + global::NewUUID();
    uploads_ = root + "/uploads";
    temp_ = root + "/temp";
    root_ = root;
    // The paths go into the process-wide settings before the server starts, so no request can be
    // handled with the earlier ones.
    settings::ProcessConfig()->Opts().Paths.UploadsDir = uploads_;
    settings::ProcessConfig()->Opts().Paths.TempDir = temp_;
    user_ = kit_->Employee("Иванов Иван", "ivanov", "p");
    bearer_ = "Authorization: Bearer " + kit_->AccessToken(user_, kit_->OpenFamily(user_)) + "\r\n";
    doc_ = db_->Scalar("insert into object (id_cls, name) values (1, 'Договор 7') returning id_obj::text");
    // The scripted answer is keyed by parameter 20001, the same id that Target() sends as
    // id_param.
    db_->ScriptResult("pparam.save", R"({"params":{"20001":{"value":"saved"}}})");
    // 64 MiB, passed as text, leaves room for the 24 MiB file below; the test of the limit
    // replaces it with a smaller one.
    db_->ScriptResult("upload_size_limit", std::to_string(64ll * 1024 * 1024));

    httpserver::ServerOptions o;
    // Port 0 lets the system pick a free port, so the number is known only after Listen and is
    // read from Port().
    o.address = "127.0.0.1:0";
    o.threads = 4;
    server_ = std::make_unique<httpserver::Server>(kit_->Routes(), o);
    ASSERT_TRUE(server_->Listen().ok());
    server_->Start();
    port_ = server_->Port();
  }
  // The server stops first, so that no handler is still writing into the tree while it is removed.
  // It may be null if SetUp ended early, and the error code keeps a failed removal from throwing.
  void TearDown() override {
    if (server_) server_->Stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The extra text goes in as it is between two headers, so it must be whole header lines, each
  // ended by CRLF, as bearer_ is. The length is only declared: callers may send less than it.
  std::string Head(const std::string& path, uint64_t length, const std::string& extra = "") {
    return "POST /api/v2" + path + " HTTP/1.1\r\nHost: main.example\r\n" + extra +
           "Content-Type: multipart/form-data; boundary=" + std::string(kBoundary) + "\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  }
  std::string Target() { return Field("id_obj", doc_) + Field("id_param", "20001"); }
  // An upload of the whole body on one connection: its answer's envelope.
  boost::json::value Upload(const std::string& path, const std::string& body) {
    Connection c(port_);
    c.Send(Head(path, body.size(), bearer_) + body);  // a refusal may close before the whole body is taken
    auto r = c.Read(60s);
    // Both a missing answer and a body that is not JSON come back as null, which CodeOf reads as
    // -1. The caller's check then fails with no exception thrown.
    if (!r) return {};
    boost::system::error_code ec;
    auto v = boost::json::parse(r->body, ec);
    return ec ? boost::json::value() : v;
  }

  // Rows are counted here and files on disk in Stored(); the tests check both, since a file
  // without a row or a row without a file would show in only one of them.
  size_t Listed() { return std::stoul(db_->Scalar("select count(*) from linked_files")); }
  size_t Stored() {
    size_t n = 0;
    std::error_code ec;
    // An uploads directory that does not exist sets ec and ends the loop at once, so the count is
    // 0, as it should be when nothing was stored.
    for (auto it = fs::recursive_directory_iterator(uploads_, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) ++n;
    return n;
  }
  // Read after every case: whatever way the request ended, no temporary file is left.
  void ExpectNoTemporaryFile(const std::string& after) {
    // A temporary directory that was never created counts as empty. On failure the message names
    // the first file found.
    std::vector<std::string> left;
    std::error_code ec;
    for (auto it = fs::directory_iterator(temp_, ec); !ec && it != fs::directory_iterator(); ++it)
      left.push_back(it->path().filename().string());
    EXPECT_TRUE(left.empty()) << after << ": " << (left.empty() ? "" : left.front());
  }
  // Open and idle counts are equal when no handler holds a connection. A missing pool counts as
  // not idle.
  bool PoolIdle() {
    auto pool = dbpg::GetPool("main");
    return pool && (*pool)->OpenConnections() == (*pool)->IdleConnections();
  }
  // Polls for up to 500 waits of 10 ms, about five seconds. The result is a last call of f, so the
  // condition has to stay true once reached and calling it repeatedly must change nothing.
  template <class F>
  bool Eventually(F f) {
    for (int i = 0; i < 500 && !f(); ++i) std::this_thread::sleep_for(10ms);
    return f();
  }

  std::string root_, uploads_, temp_, user_, doc_, bearer_;
  std::unique_ptr<httpserver::Server> server_;
  uint16_t port_ = 0;
};

TEST_F(UploadsOverTheServer, RefusedHeadsLeaveTheirBodiesUnread) {
  const std::string other = "Authorization: Bearer " + kit_->AccessToken(user_, "f", "another") + "\r\n";
  const std::vector<std::pair<std::string, uint64_t>> routes = {
      {"/files/upload", kFloodUpload},
      {"/user/upload-photo", kFloodUpload},
      {"/ext/pdm", kFloodBulk},
      {"/documents/" + doc_ + "/tables/30000100/export", kFloodBulk}};
  struct Case {
    std::string name, extra;
    // The HTTP status and the envelope's code are separate: a bad token answers 401 with 4003,
    // maintenance answers 200 with 4007.
    int status;
    int64_t code;
    bool maintenance = false;
  } cases[] = {
      {"no token", "", 401, 4003},
      {"a token of another database", other, 401, 4003},
      {"maintenance", bearer_, 200, 4007, true},
  };
  for (const auto& c : cases) {
    // Set before the clients start and changed again only after all are joined, so the state does
    // not move under a running request.
    kit_->Program().maint = common::MaintState{"Идут работы", c.maintenance, ""};
    std::vector<std::thread> clients;
    std::atomic<int> right{0};
    // Sized in advance, so each thread writes only its own element and needs no lock; the shared
    // counter is atomic instead.
    std::vector<std::string> wrong(routes.size());
    for (size_t i = 0; i < routes.size(); ++i)
      clients.emplace_back([&, i] {
        const auto& [path, length] = routes[i];
        auto r = Flood(port_, Head(path, length, c.extra), length);
        // All of it must hold at once: the right refusal, a connection announced as closing and
        // really closed, and less than kUnread sent.
        if (r.Status() == c.status && CodeOf(Envelope(r.answer)) == c.code && r.closed && r.sent < kUnread &&
            r.answer.find("Connection: close") != std::string::npos)
          ++right;
        else
          wrong[i] = std::to_string(r.Status()) + " sent " + std::to_string(r.sent) + " " + r.answer.substr(0, 300);
      });
    for (auto& t : clients) t.join();
    EXPECT_EQ(right.load(), static_cast<int>(routes.size())) << c.name;
    for (size_t i = 0; i < routes.size(); ++i) EXPECT_TRUE(wrong[i].empty()) << c.name << " " << routes[i].first << ": " << wrong[i];
    ExpectNoTemporaryFile(c.name);
  }
  kit_->Program().maint = common::MaintState{};
  EXPECT_EQ(Listed(), 0u);
}

TEST_F(UploadsOverTheServer, ParallelUploadsAreAllStoredAndListed) {
  constexpr int kClients = 8;
  std::vector<std::thread> clients;
  std::atomic<int> stored{0};
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      // Each client sends a different letter and length, from 1,048,576 bytes of 'a' to 1,048,583
      // of 'h', so no two files are equal. Eight clients also outnumber the server's four threads.
      const std::string content(1024 * 1024 + i, static_cast<char>('a' + i));
      auto r = Upload("/files/upload", Target() + FilePart("f" + std::to_string(i) + ".bin", content) + Closing());
      if (CodeOf(r) == 0) ++stored;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(stored.load(), kClients);
  EXPECT_EQ(Listed(), static_cast<size_t>(kClients));
  EXPECT_EQ(Stored(), static_cast<size_t>(kClients));
  ExpectNoTemporaryFile("parallel uploads");
}

TEST_F(UploadsOverTheServer, ALargeFileIsStoredWithItsContent) {
  std::string content(24 * 1024 * 1024, '\0');
  // The byte depends on its position (0, then 187, then 119), so a lost, repeated or swapped block
  // changes the digest, which a uniform filling could hide.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
  auto r = Upload("/files/upload", Target() + FilePart("large.bin", content) + Closing());
  // Fatal, because the lines below need the row of a stored file.
  ASSERT_EQ(CodeOf(r), 0) << boost::json::serialize(r);
  auto row = db_->Query("select fname, size_bytes::text from linked_files").at(0);
  EXPECT_EQ(row[1], std::to_string(content.size()));
  std::ifstream in(uploads_ + "/" + filestore::RelativePathOf(*row[0]), std::ios::binary);
  // The stream buffer iterators copy the raw bytes, zeros and whitespace included. The extra
  // parentheses keep the line from being read as a function declaration.
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept.size(), content.size());
  EXPECT_EQ(Md5(kept), Md5(content));
  ExpectNoTemporaryFile("a large file");
}

TEST_F(UploadsOverTheServer, AFileOverTheDatabaseLimitIsRefusedWhileItStreams) {
  // The limit is now 1,048,576 bytes and the file below has 1,126,400, so only the last 77,824 are
  // too many.
  db_->ScriptResult("upload_size_limit", std::to_string(1024 * 1024));
  auto r = Upload("/files/upload", Target() + FilePart("big.bin", std::string(1100 * 1024, 'x')) + Closing());
  EXPECT_EQ(CodeOf(r), 4000);
  if (r.is_object()) {
    EXPECT_EQ(r.at("msg"), "Размер файла \"big.bin\" превышает максимально допустимый размер 1.0 MB");
  }
  EXPECT_EQ(Listed(), 0u);
  EXPECT_EQ(Stored(), 0u);
  // The refusal has to come before the parameter is saved, or the document would refer to a file
  // that was not kept.
  EXPECT_TRUE(db_->Calls("pparam.save").empty());
  ExpectNoTemporaryFile("a file over the limit");
}

TEST_F(UploadsOverTheServer, AClientThatLeavesHalfwayLeavesNothing) {
  // 16 MiB are declared and about 8 MiB sent, with no closing delimiter, so the server is left
  // waiting inside the file part when the connection goes.
  const uint64_t declared = 16 * 1024 * 1024;
  {
    Connection c(port_);
    ASSERT_TRUE(c.Send(Head("/files/upload", declared, bearer_) + Target() + FilePart("half.bin", "").substr(0, 200)));
    ASSERT_TRUE(c.Send(std::string(declared / 2, 'h')));
    // Gone with half of the body sent.
  }
  // The server notices the lost client in its own time. Rows and files are counted only once the
  // request has ended, since earlier counts would prove nothing.
  EXPECT_TRUE(Eventually([&] { return server_->ActiveRequests() == 0; }));
  EXPECT_TRUE(Eventually([&] { return PoolIdle(); })) << "the handler's connection is back in the pool";
  EXPECT_EQ(Listed(), 0u);
  EXPECT_EQ(Stored(), 0u);
  ExpectNoTemporaryFile("a client that left");
}

TEST_F(UploadsOverTheServer, PlainFieldsPastTheFormMemoryAreRefused) {
  // The 2 MiB field is far below the 64 MiB allowed for a file, and the answer is 4005, not the
  // 4000 of a file over its limit: plain fields have a bound of their own.
  auto r = Upload("/files/upload", Target() + Field("note", std::string(2 * 1024 * 1024, 'n')) +
                                       FilePart("f.txt", "content") + Closing());
  EXPECT_EQ(CodeOf(r), 4005);
  EXPECT_EQ(Listed(), 0u);
  EXPECT_EQ(Stored(), 0u);
  ExpectNoTemporaryFile("plain fields past the memory");
}

}  // namespace
}  // namespace tarvik::testing
