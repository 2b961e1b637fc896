// The request runtime under load, through a real server: the pool bound under a flood with
// clients that drop, leases of several connections on a small pool, a stalled database that
// delays only its own requests, cancellation of a gone client's statement, and thousands of
// waiting requests on the fixed worker threads.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "internal/server/api/v2/routes.h"
#include "internal/server/dbpg/dbpg.h"
#include "internal/server/middleware/client_info.h"
#include "internal/server/response/response.h"
#include "pkg/fiber/blocking.h"
#include "pkg/httpserver/server.h"
#include "tests/pkg/httpserver/flood_client.h"
#include "tests/pkg/httpserver/test_client.h"
#include "tests/support/fake_program.h"
#include "tests/support/server_config.h"
#include "tests/support/test_database.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;
using httpserver::testing::Connection;
using httpserver::testing::Get;
using Clock = std::chrono::steady_clock;

constexpr unsigned kWorkers = 4;

int ProcessThreads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

std::string Post(const std::string& path, const std::string& json) {
  return "POST " + path + " HTTP/1.1\r\nHost: main.example\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(json.size()) + "\r\n\r\n" + json;
}

// Two databases, "main" (A) and "second" (B), behind a server with the API v2 routes and a few
// probes of its own.
class Runtime : public ::testing::Test {
protected:
  void Start(int maxConnsA, std::chrono::milliseconds acquireTimeoutA = dbpg::Pool::kDefaultAcquireTimeout) {
    a_ = testing::TestDatabase::Create("runtime_a");
    b_ = testing::TestDatabase::Create("runtime_b");
    a_->Exec("create table runtime_probe (id int)");
    auto cfg = testing::ConfigureMainDatabase(*a_, maxConnsA);
    settings::Database second = cfg->Opts().Databases.front();
    second.Id = "second";
    second.Base = b_->Name();
    second.MaxConns = 4;
    cfg->Opts().Databases.push_back(second);
    settings::SetProcessConfig(cfg);
    for (const char* id : {"main", "second"}) ASSERT_TRUE(dbpg::PoolConnectById(id));
    (*dbpg::GetPool("main"))->SetAcquireTimeout(acquireTimeoutA);
    program_ = std::make_unique<testing::FakeProgram>(cfg, true);

    router_.Use(middleware::ClientInfo(nullptr));
    router_.GET("/health", [](httpserver::Context& c) { c.WriteStatus(204); });
    // A statement on a database: "sleep" waits in the database, "probe" reads the probe table
    // (which a test may lock), "ping" answers at once, "three" takes a lease of three.
    router_.GET("/db/:id/:what", [](httpserver::Context& c) {
      const std::string what = c.Param("what");
      const int k = what == "three" ? 3 : 1;
      auto conns = dbpg::NewConnections(c.StopToken(), c.Param("id"), k);
      if (!conns) return response::ErrorConnect(c, {response::WithErrors({conns.error()})});
      std::string out;
      for (auto& conn : *conns) {
        if (what == "sleep")
          conn.Add("select pg_sleep(" + c.Query("s") + ")::text as v");
        else if (what == "probe")
          conn.Add("select count(*)::text as v from runtime_probe");
        else
          conn.Add("select '1' as v");
        if (auto st = conn.Query(); !st) return response::ErrorQuery(c, {response::WithErrors({st.error()})});
        out += conn.Vls(1, "v");
      }
      response::Default(c, boost::json::value(out));
    });
    auto v2 = router_.Group("/api/v2");
    api::v2::RegisterRoutes(*program_, v2);

    httpserver::ServerOptions o;
    o.address = "127.0.0.1:0";
    o.threads = kWorkers;
    server_ = std::make_unique<httpserver::Server>(router_, o);
    ASSERT_TRUE(server_->Listen().ok());
    server_->Start();
    port_ = server_->Port();
  }

  void TearDown() override {
    if (server_) server_->Stop();
  }

  // Server connections to database A now (the test's admin connection is not one).
  int ConnectionsOfA() {
    return std::stoi(a_->Scalar(
        "select count(*) from pg_stat_activity where datname = current_database() and application_name = 'Tarvik ERP Server'"));
  }

  std::unique_ptr<testing::TestDatabase> a_, b_;
  std::unique_ptr<testing::FakeProgram> program_;
  httpserver::Router router_;
  std::unique_ptr<httpserver::Server> server_;
  uint16_t port_ = 0;
};

TEST_F(Runtime, PoolBoundHoldsUnderAFloodWithDroppedClients) {
  Start(4);
  std::atomic<bool> stop{false};
  std::atomic<int> most{0};
  std::thread sampler([&] {
    while (!stop) {
      most = std::max(most.load(), ConnectionsOfA());
      std::this_thread::sleep_for(10ms);
    }
  });
  constexpr int kClients = 200;
  std::atomic<int> answered{0}, unanswered{0};
  std::vector<std::thread> clients;
  const auto until = Clock::now() + 4s;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      const bool drops = i % 2 == 1;
      int n = 0;
      while (Clock::now() < until) {
        Connection c(port_);
        const bool login = ++n % 2 == 0;
        c.Send(login ? Post("/api/v2/auth/login", R"({"login":"nobody","hash":")" + std::string(64, 'a') + "\"}")
                     : Post("/api/v2/auth/check-code", R"({"code":"123456"})"));
        if (drops) continue;  // leaves mid-request
        auto r = c.Read(30s);
        if (r && r->body.rfind("{\"code\":", 0) == 0)
          ++answered;
        else
          ++unanswered;
      }
    });
  }
  for (auto& t : clients) t.join();
  // Dropped requests still finish (their statements end); then the pool is idle again.
  for (int i = 0; i < 300 && server_->ActiveRequests() > 0; ++i) std::this_thread::sleep_for(10ms);
  stop = true;
  sampler.join();
  EXPECT_LE(most.load(), 4);
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(unanswered.load(), 0);
  EXPECT_LE(ConnectionsOfA(), 4);
}

TEST_F(Runtime, LeasesOfThreeOnAPoolOfTwoAllFinish) {
  Start(2, 30s);
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i)
    clients.emplace_back([&] {
      Connection c(port_);
      c.Send(Get("/db/main/three"));
      auto r = c.Read(60s);
      if (r && r->body == R"({"code":0,"result":"111"})") ++ok;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 16);
}

TEST_F(Runtime, AStalledDatabaseDelaysOnlyItsOwnRequests) {
  Start(4, 8s);
  // The probe table of A is locked: every statement reading it waits.
  a_->Exec("begin");
  a_->Exec("lock table runtime_probe in access exclusive mode");

  constexpr int kClients = 800;
  std::vector<Connection> clients;
  clients.reserve(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(port_);
    ASSERT_TRUE(clients.back().Send(Get("/db/main/probe")));
  }
  // Until all of them are in (four in the database, the rest waiting for the pool): the figures
  // below are about waiting requests, not about the work of taking 800 in.
  for (int i = 0; i < 2000 && server_->ActiveRequests() < size_t(kClients); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server_->ActiveRequests(), size_t(kClients));

  auto timed = [&](const std::string& request) {
    Connection c(port_);
    const auto t0 = Clock::now();
    c.Send(request);
    auto r = c.Read(5s);
    EXPECT_TRUE(r);
    return Clock::now() - t0;
  };
  auto health = timed(Get("/health"));
  auto other = timed(Get("/db/second/ping"));
  EXPECT_LT(health, 1s);
  EXPECT_LT(other, 1s);
  std::cout << "while A is stalled: /health " << std::chrono::duration<double, std::milli>(health).count()
            << " ms, B " << std::chrono::duration<double, std::milli>(other).count() << " ms\n";

  // The waiters of A give up after the acquire time-out with the connection-failure answer; the
  // four in the database finish once the lock is gone.
  auto last = clients.back().Read(10s);
  ASSERT_TRUE(last);
  EXPECT_NE(last->body.find("\"code\":4001"), std::string::npos) << last->body;
  a_->Exec("rollback");
  int refused = 1, served = 0;
  for (int i = 0; i + 1 < kClients; ++i) {
    auto r = clients[i].Read(30s);
    ASSERT_TRUE(r) << i;
    if (r->body.find("\"code\":4001") != std::string::npos) ++refused;
    if (r->body == R"({"code":0,"result":"0"})") ++served;
  }
  EXPECT_EQ(refused + served, kClients);
  // Nearly all gave up: besides the four in the database, only those whose wait began last (the
  // handlers start in no fixed order) may still get a connection once the lock is gone.
  EXPECT_GE(refused, kClients * 9 / 10);
}

TEST_F(Runtime, AClientThatLeavesCancelsItsStatement) {
  Start(4);
  {
    Connection c(port_);
    ASSERT_TRUE(c.Send(Get("/db/main/sleep?s=30")));
    for (int i = 0; i < 200; ++i) {
      if (a_->Scalar("select count(*) from pg_stat_activity where datname = current_database() and query like 'select pg_sleep(30)%'") == "1") break;
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(a_->Scalar("select count(*) from pg_stat_activity where datname = current_database() and query like 'select pg_sleep(30)%' and state = 'active'"), "1");
  }  // the client closes its connection
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < 10s &&
         a_->Scalar("select count(*) from pg_stat_activity where datname = current_database() and query like 'select pg_sleep(30)%' and state = 'active'") != "0")
    std::this_thread::sleep_for(20ms);
  EXPECT_LT(Clock::now() - t0, 5s);
  for (int i = 0; i < 300 && server_->ActiveRequests() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_->ActiveRequests(), 0u);
}

int64_t ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

// JSON routes take bodies of a few megabytes: a huge one is refused before it is read, whoever
// sends it; the upload routes take large ones.
TEST_F(Runtime, BodiesOverTheirRouteLimitAreRefusedBeforeTheyAreRead) {
  Start(4);
  const int64_t before = ResidentKiB();
  std::vector<std::thread> senders;
  std::atomic<int> refused{0};
  for (int i = 0; i < 4; ++i)
    senders.emplace_back([&] {
      Connection c(port_);
      c.Send("POST /api/v2/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(200ll * 1024 * 1024) + "\r\n\r\n");
      const std::string chunk(1 << 20, 'a');
      for (int m = 0; m < 8; ++m) c.Send(chunk);  // the server stops reading; some of these may fail
      auto r = c.Read(10s);
      if (r && r->status == 413) ++refused;
    });
  for (auto& t : senders) t.join();
  EXPECT_EQ(refused.load(), 4);
  EXPECT_LT(ResidentKiB() - before, 20 * 1024);

  // An upload of 300 MiB is refused for its size; one of 20 MiB without a token for that, from its
  // head, with the body left unread.
  Connection up(port_);
  up.Send("POST /api/v2/files/upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(300ll * 1024 * 1024) +
          "\r\n\r\n");
  auto tooBig = up.Read(10s);
  ASSERT_TRUE(tooBig);
  EXPECT_EQ(tooBig->status, 413);
  const uint64_t fits = 20 * 1024 * 1024;
  auto unread = httpserver::testing::Flood(
      port_, "POST /api/v2/files/upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(fits) + "\r\n\r\n", fits);
  EXPECT_EQ(unread.Status(), 401);
  EXPECT_TRUE(unread.closed);
}

// Ten thousand clients from a child process (its own descriptor limit) each send one request that
// waits a second in the database or for a pool connection: the server keeps to its threads.
TEST_F(Runtime, TenThousandWaitingRequestsUseOnlyTheWorkerThreads) {
  Start(50, 3s);
  constexpr int kClients = 10000;
  // The child of a threaded process must not allocate (another thread may have held the
  // allocator's lock at the fork): everything it uses is made before it.
  std::vector<int> fds(kClients, -1);
  const std::string req = "GET /db/main/sleep?s=1 HTTP/1.1\r\nHost: x\r\n\r\n";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    for (int& fd : fds) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
      if (write(fd, req.data(), req.size()) != ssize_t(req.size())) _exit(3);
    }
    (void)!write(ready[1], "r", 1);
    int answered = 0;
    for (int fd : fds) {
      char buf[4096];
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 60000) == 1 && read(fd, buf, sizeof buf) > 0 && std::string_view(buf, 12) == "HTTP/1.1 200") ++answered;
      close(fd);
    }
    _exit(answered == kClients ? 0 : 4);
  }
  close(ready[1]);
  char r;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  close(ready[0]);
  const int threads = ProcessThreads();
  const size_t active = server_->ActiveRequests();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::cout << "10000 requests: " << active << " active at once, " << threads << " threads in the process\n";
  EXPECT_GT(active, 1000u);
  // The workers, the blocking pool at its bound, the test's own and the libraries' few.
  EXPECT_LE(threads, int(kWorkers + fiber::kBlockingThreads + 8));
}

}  // namespace
}  // namespace tarvik
