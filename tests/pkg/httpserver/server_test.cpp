/*
 * Tests the server over real loopback connections. The fixture registers its routes, starts a
 * server with two worker threads on a port picked by the system, and each test then sends raw HTTP
 * bytes through the test client and checks the parsed answer or the closing of the connection. The
 * time and size limits are set low enough for a test to run into them within seconds. The /slow
 * handler reports back through the fixture's atomics and promise.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "internal/server/response/response.h"
#include "pkg/fiber/wait.h"
#include "pkg/httpserver/server.h"
#include "test_client.h"

namespace tarvik::httpserver {
namespace {

using testing::Connection;
using testing::Get;
using namespace std::chrono_literals;

// Reads the kernel's own count for this process, test threads included. The 8 characters of
// "Threads:" are cut off, and stoi skips the whitespace before the number.
int ProcessThreads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Asks once more after the deadline, so a condition that came true during the last sleep still
// counts.
template <class F>
bool Eventually(F f, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

class ServerTest : public ::testing::Test {
protected:
  // The routes are registered before the server is built from the router, and the port is read
  // after Listen, since port 0 leaves the choice to the system.
  void SetUp() override {
    router.GET("/health", [](Context& c) { c.WriteStatus(204); });
    router.GET("/json", [](Context& c) { response::Default(c, boost::json::value{{"a", 1}}); });
    router.POST("/size", [](Context& c) {
      bool pattern_ok = true;
      // The expected byte depends on its position (a to z, then a again at 26), so lost or shifted
      // bytes show up even when the length is right.
      for (size_t i = 0; i < c.Body().size(); ++i) pattern_ok = pattern_ok && c.Body()[i] == static_cast<char>('a' + i % 26);
      c.String(200, std::to_string(c.Body().size()) + (pattern_ok ? " ok" : " corrupt"));
    });
    auto small = router.Group("/small");
    small.SetBodyLimit(1000);
    small.POST("/size", [](Context& c) { c.String(200, std::to_string(c.Body().size())); });
    router.GET("/throw", [](Context&) -> void { throw std::runtime_error("handler failed"); });
    router.GET("/slow", [this](Context& c) {
      slow_started = true;
      // Suspends the handler's coroutine (a handler never blocks its worker thread).
      fiber::SleepFor(10s, c.StopToken());
      // Stored before the promise is set, so a test that has waited for slow_done reads the final
      // value.
      slow_saw_stop = c.StopToken().stop_requested();
      response::ErrorQuery(c);  // an error answer to a gone client is not written
      // A promise can be set once, so a test may request /slow a single time.
      slow_done.set_value();
    });
    router.GET("/stream", [](Context& c) {
      c.Stream(200, "text/plain", [](BodySink& sink) {
        for (const char* part : {"one ", "two ", "three"}) sink.Write(part);
      });
    });
    router.GET("/sized", [](Context& c) {
      // 11 is the sum of the three parts: 5 + 1 + 5.
      c.StreamSized(200, "text/plain", 11, [](BodySink& sink) {
        for (const char* part : {"hello", " ", "world"}) sink.Write(part);
      });
    });
    // Promises 100 bytes and writes 3, to show what the client gets when a writer stops early.
    router.GET("/short", [](Context& c) { c.StreamSized(200, "text/plain", 100, [](BodySink& sink) { sink.Write("cut"); }); });
    // HEAD has routes of its own here. The writer fails the test if it is ever called.
    router.Handle("HEAD", "/sized", {[](Context& c) {
      c.StreamSized(200, "text/plain", 11, [](BodySink&) { ADD_FAILURE() << "a HEAD answer streams no body"; });
    }});
    router.Handle("HEAD", "/json", {[](Context& c) { response::Default(c, boost::json::value{{"a", 1}}); }});
    ServerOptions o;
    o.address = "127.0.0.1:0";
    o.header_timeout = 3s;
    // 16 MiB is 16777216 bytes: above the 10 MiB body the tests send, below the 17000000 they
    // declare to be refused.
    o.body_limit = 16 * 1024 * 1024;
    o.threads = 2;
    // Together with the rate below this bounds the time for a body: half a second plus one second
    // for each 1000 bytes.
    o.body_timeout = 500ms;
    o.min_body_rate = 1000;
    server = std::make_unique<Server>(router, o);
    ASSERT_TRUE(server->Listen().ok());
    server->Start();
    port = server->Port();
  }

  Router router;
  std::unique_ptr<Server> server;
  uint16_t port = 0;
  std::atomic<bool> slow_started{false};
  std::atomic<bool> slow_saw_stop{false};
  std::promise<void> slow_done;
};

TEST_F(ServerTest, SizedStreamsCarryTheirLengthAndHeadAnswersNoBody) {
  Connection c(port);
  ASSERT_TRUE(c.Send(Get("/sized")));
  auto a = c.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->headers["content-length"], "11");
  // A message is framed by a length or by chunks, not by both.
  EXPECT_EQ(a->headers.count("transfer-encoding"), 0u);
  EXPECT_EQ(a->body, "hello world");
  // HEAD: the same length, no body; the connection stays usable for the next request.
  for (const char* path : {"/sized", "/json"}) {
    ASSERT_TRUE(c.Send("HEAD " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Without the head-only flag the client would wait for the announced bytes, which never come
    // after a HEAD.
    auto h = c.Read(std::chrono::seconds(10), true);
    ASSERT_TRUE(h) << path;
    EXPECT_EQ(h->status, 200) << path;
    // 27 is the length of {"code":0,"result":{"a":1}}, the body a GET would carry. The path is
    // turned into a string because comparing two char pointers would compare addresses.
    EXPECT_EQ(h->headers["content-length"], path == std::string("/sized") ? "11" : "27") << path;
  }
  ASSERT_TRUE(c.Send(Get("/sized")));
  auto again = c.Read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "hello world");
  // The next answer on the connection comes once the stream's writer has returned, so no writer
  // is left waiting for its last write when the server stops at the end of the test.
  ASSERT_TRUE(c.Send("HEAD /json HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(c.Read(std::chrono::seconds(10), true));
  // A writer that ends short of its length: the connection closes after what it wrote.
  Connection s(port);
  ASSERT_TRUE(s.Send(Get("/short")));
  // The client waits for 100 bytes, gets 3 and then the end of the stream, so it reports no
  // answer.
  EXPECT_FALSE(s.Read(std::chrono::seconds(5)));
}

TEST_F(ServerTest, KeepAliveReusesTheConnection) {
  Connection c(port);
  ASSERT_TRUE(c.ok());
  // Two requests sent at once (pipelined) and one after: all on the same connection, in order.
  ASSERT_TRUE(c.Send(Get("/health") + Get("/json")));
  auto a = c.Read();
  auto b = c.Read();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->status, 204);
  EXPECT_EQ(a->body, "");
  EXPECT_EQ(b->status, 200);
  EXPECT_EQ(b->body, R"({"code":0,"result":{"a":1}})");
  ASSERT_TRUE(c.Send(Get("/nothing-here")));
  auto d = c.Read();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->status, 404);

  ASSERT_TRUE(c.Send(Get("/health", "Connection: close\r\n")));
  ASSERT_TRUE(c.Read());
  EXPECT_TRUE(c.SeesClose(2s));
}

TEST_F(ServerTest, ReadsLargeBodiesAndRefusesTooLargeOnes) {
  std::string body(10 * 1024 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  Connection c(port);
  ASSERT_TRUE(c.Send("POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  auto r = c.Read(30s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, std::to_string(body.size()) + " ok");

  Connection big(port);
  // Just 3 body bytes are sent, so the refusal has to come from the declared length, without
  // waiting for the rest.
  ASSERT_TRUE(big.Send("POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 17000000\r\n\r\nabc"));
  auto refused = big.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);

  Connection small(port);  // a route's own limit holds below the server's
  // One byte over the group's limit of 1000 is refused; the request below with exactly 1000
  // passes, so the limit is inclusive.
  ASSERT_TRUE(small.Send("POST /small/size HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'x')));
  auto small_refused = small.Read();
  ASSERT_TRUE(small_refused);
  EXPECT_EQ(small_refused->status, 413);
  Connection fits(port);
  ASSERT_TRUE(fits.Send("POST /small/size HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'x')));
  auto fitting = fits.Read();
  ASSERT_TRUE(fitting);
  EXPECT_EQ(fitting->body, "1000");
}

TEST_F(ServerTest, ClientThatGoesCancelsTheHandlerAndGetsNothing) {
  Connection c(port);
  ASSERT_TRUE(c.Send(Get("/slow")));
  // The handler must be running before the client leaves, or there would be no sleeping handler to
  // cancel.
  ASSERT_TRUE(Eventually([&] { return slow_started.load(); }));
  // Closes the sending side alone, so the client can still notice anything the server writes.
  c.ShutdownWrite();
  // The handler sleeps for 10 s, so being done within 5 s means the stop token woke it.
  ASSERT_EQ(slow_done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(slow_saw_stop);
  EXPECT_TRUE(c.SeesClose(2s));
  EXPECT_FALSE(c.Read(100ms));  // not one byte was written
}

TEST_F(ServerTest, AThrowingHandlerGives500AndTheServerLivesOn) {
  Connection c(port);
  ASSERT_TRUE(c.Send(Get("/throw")));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "");
  // The same connection is used again: a failed handler costs its request, not the connection.
  ASSERT_TRUE(c.Send(Get("/health")));
  auto again = c.Read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 204);
}

TEST_F(ServerTest, StreamsChunkedAnswers) {
  Connection c(port);
  ASSERT_TRUE(c.Send(Get("/stream")));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers["transfer-encoding"], "chunked");
  // The client joins the chunks, so the check holds however the three writes were divided.
  EXPECT_EQ(r->body, "one two three");
  // An answer here also shows that the stream was properly ended; otherwise the client would take
  // leftover chunk bytes for the next head.
  ASSERT_TRUE(c.Send(Get("/health")));
  EXPECT_TRUE(c.Read());
}

TEST_F(ServerTest, MalformedHeadsAreAnsweredBeforeTheConnectionCloses) {
  Connection big(port);
  // The single 100 KiB header is what pushes the head over the server's limit.
  ASSERT_TRUE(big.Send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100 * 1024, 'a') + "\r\n\r\n"));
  auto tooLarge = big.Read();
  ASSERT_TRUE(tooLarge);
  EXPECT_EQ(tooLarge->status, 431);
  EXPECT_TRUE(big.SeesClose(2s));

  Connection garbage(port);
  ASSERT_TRUE(garbage.Send("\x01\x02 nonsense\r\n\r\n"));
  auto bad = garbage.Read();
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_TRUE(garbage.SeesClose(2s));
}

// Heads on which two readers of the stream could disagree (which host, where the body ends) are
// refused; the connection closes after the answer.
TEST_F(ServerTest, DoubledHostsAndUnknownTransferCodingsAreRefused) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The last two cases are accepted neighbours of the refused ones, which keeps the checks from
  // being too strict: "Chunked" with a capital is still a known coding, and a single Host is fine.
  const Case cases[] = {
      {"two hosts", "GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"gzip beside a length", "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
       400},
      {"gzip, chunked", "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       400},
      {"chunked twice",
       "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       400},
      {"chunked", "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200},
      {"one host", "GET /health HTTP/1.1\r\nHost: a\r\n\r\n", 204},
  };
  for (const auto& k : cases) {
    // Each case needs a new connection, as a refused one is closed.
    Connection c(port);
    ASSERT_TRUE(c.Send(k.request)) << k.name;
    auto r = c.Read();
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, k.status) << k.name;
    if (k.status == 400) {
      EXPECT_TRUE(c.SeesClose(2s)) << k.name;
    }
  }
}

TEST_F(ServerTest, NoContentAnswersCarryNoContentLength) {
  Connection c(port);
  ASSERT_TRUE(c.Send(Get("/health")));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  // A 204 has no body by definition, and HTTP forbids a Content-Length on it.
  EXPECT_EQ(r->headers.count("content-length"), 0u);
  ASSERT_TRUE(c.Send(Get("/json")));  // the connection goes on
  auto next = c.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->headers["content-length"], std::to_string(next->body.size()));
}

TEST_F(ServerTest, ABodyTrickledInIsCutOffAfterItsTimeBound) {
  // 2000 bytes may take 0.5 s plus 2 s at 1000 bytes a second; one byte every 100 ms is too slow.
  Connection c(port);
  ASSERT_TRUE(c.Send("POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 2000\r\n\r\n"));
  const auto t0 = std::chrono::steady_clock::now();
  bool closed = false;
  // The 10 s cap ends the loop even if the server never cuts the request off.
  while (!closed && std::chrono::steady_clock::now() - t0 < 10s) {
    if (!c.Send("a")) break;
    // Watching for the close also serves as the pause between two bytes.
    closed = c.SeesClose(100ms);
  }
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(closed || took < 10s);
  // The bound works out at 2.5 s. The window of 2 to 5 s shows that the server neither gave up
  // early nor let each new byte extend the time.
  EXPECT_GT(took, 2s);
  EXPECT_LT(took, 5s);
  // The server stops after the test: let the cut-off request and its connection finish first,
  // or their suspended coroutines are abandoned (and their memory reported as leaked).
  for (int i = 0; i < 250 && server->ActiveRequests() > 0; ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(100ms);
}

TEST_F(ServerTest, SlowHeadersAreCutOffAfterTheHeaderTimeout) {
  Connection c(port);
  ASSERT_TRUE(c.Send("GET /health HTTP/1.1\r\nHost: x\r\n"));  // never finished
  // The blank line that ends the head never comes, so the 3 s header timeout has to act; 10 s
  // leaves slack.
  EXPECT_TRUE(c.SeesClose(10s));
}

TEST_F(ServerTest, ThousandIdleConnectionsHoldNoWorkerThread) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // Both ends of each connection live in this process, so 1000 connections take 2000 descriptors
  // plus some for the rest. The soft limit can be raised up to the hard one without privileges.
  if (lim.rlim_cur < 2200) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  std::vector<Connection> conns;
  // Reserving up front keeps the vector from moving connections as it grows.
  conns.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    conns.emplace_back(port);
    ASSERT_TRUE(conns.back().ok()) << i;
  }
  // Every other connection has been served once and is now an idle keep-alive connection.
  for (size_t i = 0; i < conns.size(); i += 2) ASSERT_TRUE(conns[i].Send(Get("/health")));
  for (size_t i = 0; i < conns.size(); i += 2) ASSERT_TRUE(conns[i].Read()) << i;
  EXPECT_EQ(server->WorkerThreads(), 2u);
  // One thread per connection would put this above 1000.
  EXPECT_LT(ProcessThreads(), 40);
  // Half of these connections have been served before and half have never sent anything; both
  // kinds must still answer.
  for (auto& c : conns) ASSERT_TRUE(c.Send(Get("/health")));
  for (auto& c : conns) {
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
  }
}

}  // namespace
}  // namespace tarvik::httpserver
