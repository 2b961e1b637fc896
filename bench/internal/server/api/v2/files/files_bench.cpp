// A 200 MB upload through POST "/api/v2/files/upload" and its download through
// "/api/v2/files/download/:fileId/:origName", over a socket to the real HTTP engine with the real
// route table and middlewares against the test PostgreSQL: throughput, and the server process's
// peak resident memory above what it held before (the download streams, so its figure stays far
// below the file's size, and so does the upload's: its file goes to a temporary file as it arrives).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "internal/server/api/v2/routes.h"
#include "internal/server/middleware/client_info.h"
#include "internal/server/models/token_meta.h"
#include "pkg/global/uuid.h"
#include "pkg/httpserver/router.h"
#include "pkg/httpserver/server.h"
#include "pkg/settings/config.h"
#include "tests/support/fake_program.h"
#include "tests/support/server_config.h"

namespace {

using namespace tarvik;

// Drives the upload and download routes over loopback sockets and reports throughput and the
// growth of resident memory. One stand, built on first use and shared by the benchmarks, holds the
// database, the program, a bearer token and the running server; blocking clients send requests to
// its port. Each iteration notes the resident size, resets the peak, runs its transfers and keeps
// the largest growth seen. Clients and server share the process, so the clients' own buffers are
// part of that figure. A further benchmark sends uploads without a token from 16 threads and
// measures how soon they are answered.
constexpr size_t kFileSize = 200ull * 1024 * 1024;
constexpr size_t kChunk = 1 << 20;
constexpr std::string_view kBoundary = "benchBoundary9f3a";

// VmHWM / VmRSS of this process in MiB; clear_refs "5" resets the peak to the current size.
double StatusMiB(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The key is passed with its colon, and the one character after it is skipped: "VmRSS:" with
  // 204800 kB gives 200.
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One blocking connection for one request and its answer. A socket failure aborts the process, so
// a broken transfer can't end up as a measurement.
class Client {
public:
  explicit Client(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  }
  ~Client() { ::close(fd_); }
  void Send(std::string_view s) {
    while (!s.empty()) {
      // send may take only part of the data, so the loop drops what was taken and goes on.
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) std::abort();
      s.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Reads the answer: its head, and its body counted, not kept (Content-Length framing).
  std::pair<std::string, size_t> Read() {
    std::string head;
    char buf[64 * 1024];
    size_t end;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) head.append(buf, Recv(buf, sizeof buf));
    // The last read may have gone past the blank line, and those bytes already belong to the body:
    // with 1000 bytes read and the blank line at 300, the body has 1000 - 300 - 4 = 696.
    size_t body = head.size() - end - 4;
    head.resize(end);
    // The name is matched with exactly this spelling, 16 characters with the blank. Without it the
    // length counts as 0 and nothing more is read.
    const auto at = head.find("Content-Length: ");
    const size_t length = at == std::string::npos ? 0 : std::stoull(head.substr(at + 16));
    while (body < length) body += Recv(buf, std::min(sizeof buf, length - body));
    return {head, body};
  }

private:
  size_t Recv(char* buf, size_t n) {
    ssize_t got = ::recv(fd_, buf, n, 0);
    // A closed connection (0) is a failure too, so the result is at least 1 and the loops in Read
    // advance on each call.
    if (got <= 0) std::abort();
    return static_cast<size_t>(got);
  }
  int fd_;
};

struct Stand {
  Stand() {
    db = testing::TestDatabase::Create("files_bench");
    program = std::make_unique<testing::FakeProgram>(testing::ConfigureMainDatabase(*db, 8), true);
    uploads = std::filesystem::temp_directory_path() / ("files-bench-" + global::NewUUID());
    // The directories are set after the database is configured and before the server starts, so
    // every request sees them. They lie under a fresh name, which lets the destructor remove the
    // whole tree.
    settings::ProcessConfig()->Opts().Paths.UploadsDir = uploads / "uploads";
    settings::ProcessConfig()->Opts().Paths.TempDir = uploads / "temp";
    // The scripted limit follows the file size, 209,715,200 bytes, so changing kFileSize changes
    // both.
    db->ScriptResult("upload_size_limit", std::to_string(kFileSize));
    db->ScriptResult("pparam.save", "{}");
    const std::string user = db->Scalar("select test_make_employee('Иванов', 'ivanov', 'x')::text");
    models::AccessTokenMeta m;
    m.FamilyId = global::NewUUID();
    m.DatabaseId = "main";
    m.UserId = user;
    bearer = "Bearer " + *program->Tukan().CreateToken(models::ToJsonValue(m), std::chrono::hours(1));
    router.Use(middleware::ClientInfo(nullptr));
    auto v2 = router.Group("/api/v2");
    api::v2::RegisterRoutes(*program, v2);
    httpserver::ServerOptions o;
    // Port 0 lets the system pick a free port; the clients ask the server for it.
    o.address = "127.0.0.1:0";
    server = std::make_unique<httpserver::Server>(router, o);
    if (!server->Listen()) std::abort();
    server->Start();
  }
  ~Stand() {
    // The server goes first, so that it is gone before its directories are removed. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(uploads, ec);
  }

  // One upload of kFileSize bytes (a different content each time, so each is stored anew).
  bool Upload(int round) {
    // The framing around the file: a plain id_obj field, then the opening of the file part. The
    // file's bytes follow directly, and the tail closes the form.
    const std::string head = "--" + std::string(kBoundary) +
                             "\r\nContent-Disposition: form-data; name=\"id_obj\"\r\n\r\nbench\r\n--" +
                             std::string(kBoundary) +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n\r\n";
    const std::string tail = "\r\n--" + std::string(kBoundary) + "--\r\n";
    Client c(server->Port());
    // The declared length covers the framing as well as the file; head is sent together with the
    // request headers.
    c.Send("POST /api/v2/files/upload HTTP/1.1\r\nHost: bench\r\nAuthorization: " + bearer +
           "\r\nContent-Type: multipart/form-data; boundary=" + std::string(kBoundary) +
           "\r\nContent-Length: " + std::to_string(head.size() + kFileSize + tail.size()) + "\r\n\r\n" + head);
    std::string chunk(kChunk, 'a');
    // kFileSize must stay a multiple of kChunk (now 200 chunks), as whole chunks are sent and the
    // total has to match the declared length.
    for (size_t sent = 0; sent < kFileSize; sent += kChunk) {
      // Stamps the round and offset over the start of the chunk, whose length stays 1 MiB: the
      // second chunk of round 1 begins with "1-1048576".
      std::snprintf(chunk.data(), 32, "%d-%zu", round, sent);
      c.Send(chunk);
    }
    c.Send(tail);
    auto [answer, bodyBytes] = c.Read();
    return answer.rfind("HTTP/1.1 200", 0) == 0;
  }

  std::string LastFileId() {
    // Takes the newest row, so it names the right file only when called straight after the upload
    // in question.
    return db->Scalar("select id::text from linked_files order by created_at desc limit 1");
  }

  size_t Download(const std::string& id) {
    Client c(server->Port());
    c.Send("GET /api/v2/files/download/" + id + "/big.bin HTTP/1.1\r\nHost: bench\r\nAuthorization: " + bearer +
           "\r\n\r\n");
    auto [head, bytes] = c.Read();
    // Any status but 200 gives 0, which never equals kFileSize, so the caller needs one comparison
    // for both a refusal and a short body.
    return head.rfind("HTTP/1.1 200", 0) == 0 ? bytes : 0;
  }

  std::unique_ptr<testing::TestDatabase> db;
  std::unique_ptr<testing::FakeProgram> program;
  std::filesystem::path uploads;
  std::string bearer;
  httpserver::Router router;
  std::unique_ptr<httpserver::Server> server;
};

Stand& TheStand() {
  // Callers fetch the stand before their timed loop, which keeps its setup out of the
  // measurements.
  static Stand stand;
  return stand;
}

void BM_Upload200MB(benchmark::State& state) {
  auto& stand = TheStand();
  int round = 0;
  double peak = 0;
  for (auto _ : state) {
    // The current size, not the peak, is the base: the reset lowers the peak to about this value,
    // and the growth is counted from there.
    const double before = StatusMiB("VmRSS:");
    ResetPeak();
    if (!stand.Upload(++round)) {
      state.SkipWithError("the upload was not answered 200");
      return;
    }
    peak = std::max(peak, StatusMiB("VmHWM:") - before);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  state.counters["peak_rss_growth_MiB"] = peak;
}
BENCHMARK(BM_Upload200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Clients without a token each declaring 250 MB to the upload route and sending while the server
// lets them: the time from the head to the refusal, and the server's peak resident growth.
struct FloodRun {
  // The negative value also marks that no answer byte has come yet, so the time is taken only
  // once.
  double answerMs = -1;  // head sent to the first byte of the answer
  uint64_t sent = 0;
};
// Sends and reads on one socket at the same time, because the answer may come long before the
// declared body is through. It ends when the server closes, when the connection fails, or after 3
// seconds without any event.
FloodRun FloodOne(uint16_t port) {
  FloodRun run;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  const std::string head = "POST /api/v2/files/upload HTTP/1.1\r\nHost: bench\r\nContent-Type: multipart/form-data; boundary=" +
                           std::string(kBoundary) + "\r\nContent-Length: 250000000\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  // The clock starts once the head has been handed over. The socket becomes non-blocking only
  // after that, so the head goes out in a plain blocking call and neither direction can stall the
  // loop below.
  const auto t0 = std::chrono::steady_clock::now();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  static const std::string block(64 * 1024, 'b');
  char in[4096];
  bool sending = true;
  for (;;) {
    // Once sending has failed, POLLOUT is no longer asked for; the loop then only waits for the
    // answer or the close.
    pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 3000) <= 0) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      // A hang-up or error is also picked up by reading: recv returns 0 or an error and the loop
      // ends, while EAGAIN only means there is nothing to read yet.
      const ssize_t n = ::recv(fd, in, sizeof in, 0);
      if (n > 0 && run.answerMs < 0)
        run.answerMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (n == 0 || (n < 0 && errno != EAGAIN)) break;
    }
    if (sending && (p.revents & POLLOUT)) {
      // Counts what the kernel accepted, which includes bytes still in socket buffers that the
      // server has not read.
      const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
      if (n > 0) run.sent += static_cast<uint64_t>(n);
      else if (errno != EAGAIN) sending = false;
    }
  }
  ::close(fd);
  return run;
}

void BM_UnauthenticatedFlood16x250MB(benchmark::State& state) {
  auto& stand = TheStand();
  double peak = 0, slowest = 0, sentMiB = 0;
  for (auto _ : state) {
    const double before = StatusMiB("VmRSS:");
    ResetPeak();
    std::vector<std::thread> clients;
    // Sized before the threads start and not resized while they run: each thread writes its own
    // element, with the index captured by value.
    std::vector<FloodRun> runs(16);
    for (size_t i = 0; i < runs.size(); ++i) clients.emplace_back([&, i] { runs[i] = FloodOne(stand.server->Port()); });
    for (auto& t : clients) t.join();
    for (const auto& r : runs) {
      // These figures are the worst of all connections over all iterations, not averages.
      slowest = std::max(slowest, r.answerMs);
      sentMiB = std::max(sentMiB, static_cast<double>(r.sent) / (1024.0 * 1024.0));
    }
    peak = std::max(peak, StatusMiB("VmHWM:") - before);
  }
  state.counters["peak_rss_growth_MiB"] = peak;
  state.counters["slowest_refusal_ms"] = slowest;
  state.counters["most_taken_by_a_connection_MiB"] = sentMiB;
}
BENCHMARK(BM_UnauthenticatedFlood16x250MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Download200MB(benchmark::State& state) {
  auto& stand = TheStand();
  // Round 1000 keeps this content apart from the upload benchmark's rounds 1 to 3. The upload
  // happens once, outside the timed loop, and each iteration downloads the same file.
  if (!stand.Upload(1000)) {
    state.SkipWithError("the upload was not answered 200");
    return;
  }
  const std::string id = stand.LastFileId();
  double peak = 0;
  for (auto _ : state) {
    const double before = StatusMiB("VmRSS:");
    ResetPeak();
    if (stand.Download(id) != kFileSize) {
      state.SkipWithError("the download did not give the whole file");
      return;
    }
    peak = std::max(peak, StatusMiB("VmHWM:") - before);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  state.counters["peak_rss_growth_MiB"] = peak;
}
BENCHMARK(BM_Download200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
