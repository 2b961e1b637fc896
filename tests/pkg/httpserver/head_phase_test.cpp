// The head phase of the transport: checks that need only the head run before a byte of the body
// is read; a request they refuse is answered and its connection closed with the body unread; an
// accepted one gets its body, whole or as it arrives.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "pkg/httpserver/server.h"
#include "tests/pkg/httpserver/flood_client.h"
#include "tests/pkg/httpserver/test_client.h"

namespace tarvik::httpserver {
namespace {

using testing::Connection;
using testing::Flood;
using namespace std::chrono_literals;

// Refused requests declare exactly this length, which is within the group's limit, so their 401
// comes from the gate and not from their size.
constexpr uint64_t kLimit = 256ull * 1024 * 1024;

// Runs a real server whose guarded routes stand behind one head check: /whole gets its body
// complete, while /stream, /small and /first-bytes read it themselves. The two counters tell how
// often the gate and the handlers ran.
class HeadPhase : public ::testing::Test {
protected:
  void SetUp() override {
    auto g = router.Group("/guarded", {HeadCheck("Gate", [this](Context& c) {
                                         ++checks;
                                         if (c.Header("X-Pass") != "yes") {
                                           c.String(401, "who are you");
                                           return c.Abort();
                                         }
                                         // Stored during the head phase and read by /whole once
                                         // its body is in, which shows that both phases work on
                                         // the same values.
                                         c.Set("passed", std::string("by the gate"));
                                         c.Next();
                                       })});
    g.SetBodyLimit(kLimit);
    g.POST("/whole", [this](Context& c) {
      ++runs;
      c.String(200, std::to_string(c.Body().size()) + " " + *c.GetAs<std::string>("passed"));
    });
    // Reads until ReadBody reports 0, the end of the body; a result without a value is a failed
    // read. The number of pieces in the answer shows that the body did not come in one go.
    auto stream = StreamsBody(Handler([this](Context& c) {
      ++runs;
      size_t total = 0, pieces = 0;
      std::string piece;
      for (;;) {
        piece.clear();
        auto got = c.ReadBody(piece, 1000);
        if (!got) return c.String(500, "unreadable");
        if (*got == 0) break;
        EXPECT_LE(*got, 1000u);
        total += *got;
        ++pieces;
      }
      c.String(200, std::to_string(total) + " in " + std::to_string(pieces));
    }));
    g.POST("/stream", stream);
    // The same handler under a limit of 64 KiB, for the body that passes its limit on the way.
    g.WithBodyLimit(64 * 1024).POST("/small", stream);
    // Takes at most ten bytes and answers without reading on.
    g.POST("/first-bytes", StreamsBody(Handler([this](Context& c) {
      ++runs;
      std::string piece;
      (void)c.ReadBody(piece, 10);
      c.String(400, "stopped at " + std::to_string(piece.size()));
    })));
    ServerOptions o;
    // Port 0 lets the system pick a free port, which is known only after Listen and read back
    // below.
    o.address = "127.0.0.1:0";
    o.threads = 2;
    // Smaller than the group's limit, so the 3 MiB body that a later test sends passes only if the
    // group's limit is the one that counts.
    o.body_limit = 1024 * 1024;
    server = std::make_unique<Server>(router, o);
    ASSERT_TRUE(server->Listen().ok());
    server->Start();
    port = server->Port();
  }

  Router router;
  std::unique_ptr<Server> server;
  uint16_t port = 0;
  // Raised on the server's threads and read on the test's, hence atomic.
  std::atomic<int> checks{0}, runs{0};
};

TEST_F(HeadPhase, ARefusedRequestIsAnsweredAndClosedWithItsBodyUnread) {
  struct Case {
    std::string name, path, extra;
  } cases[] = {
      {"whole body", "/guarded/whole", ""},
      {"streamed body", "/guarded/stream", ""},
      {"waiting for 100-continue", "/guarded/whole", "Expect: 100-continue\r\n"},
      {"chunked", "/guarded/stream", "Transfer-Encoding: chunked\r\n"},
  };
  for (const auto& c : cases) {
    // Of the extra headers only Transfer-Encoding starts with T. A chunked request must not carry
    // a Content-Length as well; instead its head is followed by a chunk size of 4000000 in
    // hexadecimal, 64 MiB, which is more than the bound on sent bytes below.
    const bool chunked = !c.extra.empty() && c.extra[0] == 'T';
    const std::string head = "POST " + c.path + " HTTP/1.1\r\nHost: x\r\n" + c.extra +
                             (chunked ? "" : "Content-Length: " + std::to_string(kLimit) + "\r\n") + "\r\n" +
                             (chunked ? "4000000\r\n" : "");
    auto r = Flood(port, head, kLimit);
    EXPECT_EQ(r.Status(), 401) << c.name;
    EXPECT_NE(r.answer.find("Connection: close"), std::string::npos) << c.name;
    // A client that waits for leave to send its body must get the refusal and not the go-ahead.
    EXPECT_EQ(r.answer.find("100 Continue"), std::string::npos) << c.name;
    EXPECT_TRUE(r.closed) << c.name;
    // What the connection took is what the socket buffers and the closing drain hold, not the body.
    EXPECT_LT(r.sent, 48ull * 1024 * 1024) << c.name;
  }
  // One check for each of the four requests, and no handler reached.
  EXPECT_EQ(checks.load(), 4);
  EXPECT_EQ(runs.load(), 0);
}

TEST_F(HeadPhase, AnAcceptedRequestGetsItsBodyWholeOrInPieces) {
  // Above the server's 1 MiB, and seven bytes over a round size so that the last read is a partial
  // one.
  const std::string body(3 * 1024 * 1024 + 7, 'q');
  Connection c(port);
  ASSERT_TRUE(c.Send("POST /guarded/whole HTTP/1.1\r\nHost: x\r\nX-Pass: yes\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body));
  auto whole = c.Read(30s);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, std::to_string(body.size()) + " by the gate");

  // The same connection goes on: streamed, with a length and chunked.
  ASSERT_TRUE(c.Send("POST /guarded/stream HTTP/1.1\r\nHost: x\r\nX-Pass: yes\r\nContent-Length: 2500\r\n\r\n" +
                     std::string(2500, 's')));
  auto streamed = c.Read();
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->body.substr(0, 8), "2500 in ");
  // 2500 bytes at no more than 1000 a read need at least three reads; there may be more, depending
  // on how the bytes arrive.
  EXPECT_GE(std::stoi(streamed->body.substr(8)), 3);
  ASSERT_TRUE(c.Send("POST /guarded/stream HTTP/1.1\r\nHost: x\r\nX-Pass: yes\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n"));
  auto chunked = c.Read();
  ASSERT_TRUE(chunked);
  // Two chunks of 5 and 3 bytes; their size lines are not counted.
  EXPECT_EQ(chunked->body.substr(0, 4), "8 in");
  // The gate runs for each request on a kept connection, not once for the connection.
  EXPECT_EQ(checks.load(), 3);
  EXPECT_EQ(runs.load(), 3);
}

TEST_F(HeadPhase, TheInterimAnswerComesOnlyOnceTheHeadIsAccepted) {
  Connection c(port);
  ASSERT_TRUE(c.Send("POST /guarded/whole HTTP/1.1\r\nHost: x\r\nX-Pass: yes\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  // The four body bytes are held back until the 100 has come. If the server waited for them first,
  // neither side would go on.
  auto cont = c.Read();
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->status, 100);
  ASSERT_TRUE(c.Send("body"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "4 by the gate");
}

TEST_F(HeadPhase, BodiesPastTheirLimitAndHandlersThatStopReading) {
  // A chunked body has no length to refuse up front: it is cut off at the limit while it streams.
  auto over = Flood(port, "POST /guarded/small HTTP/1.1\r\nHost: x\r\nX-Pass: yes\r\nTransfer-Encoding: chunked\r\n\r\n" +
                              std::string("100000\r\n"), 1024 * 1024);
  // The chunk announces 100000 in hexadecimal, 1 MiB, against a limit of 64 KiB. The gate has let
  // the request in, so the refusal comes while the body is being read.
  EXPECT_EQ(over.Status(), 413);
  EXPECT_TRUE(over.closed);

  // A handler that answers before the body's end: the rest stays unread, the connection closes.
  auto stopped = Flood(port, "POST /guarded/first-bytes HTTP/1.1\r\nHost: x\r\nX-Pass: yes\r\nContent-Length: 100000000\r\n\r\n",
                       100000000);
  // The handler's own status reaches the client although most of the body was never read.
  EXPECT_EQ(stopped.Status(), 400);
  EXPECT_NE(stopped.answer.find("stopped at 10"), std::string::npos);
  EXPECT_NE(stopped.answer.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(stopped.closed);
  // About half of the 100000000 declared bytes: room for what the buffers take, but too little for
  // a server that reads the body to its end.
  EXPECT_LT(stopped.sent, 48ull * 1024 * 1024);
}

}  // namespace
}  // namespace tarvik::httpserver
