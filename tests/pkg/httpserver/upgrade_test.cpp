#include <gtest/gtest.h>

#include "pkg/httpserver/server.h"
#include "pkg/httpserver/upgraded_stream.h"
#include "test_client.h"

namespace tarvik::httpserver {
namespace {

using namespace std::chrono_literals;

// A route that takes over its connection after the handshake request (as the websocket hubs
// will) gets the stream and the request; the engine writes nothing of its own.
TEST(Upgrade, TheRouteTakesOverTheConnection) {
  Router router;
  router.GET("/ws", [](Context& c) {
    c.Upgrade([](std::unique_ptr<UpgradedStream> s) {
      auto& sock = std::get<PlainStream>(s->stream).socket();
      std::string hello = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: test\r\n\r\n" +
                          std::string(s->request[boost::beast::http::field::upgrade]);
      boost::system::error_code ec;
      boost::asio::write(sock, boost::asio::buffer(hello), ec);
    });
  });
  ServerOptions o;
  o.address = "127.0.0.1:0";
  Server server(router, o);
  ASSERT_TRUE(server.Listen().ok());
  server.Start();
  testing::Connection c(server.Port());
  ASSERT_TRUE(c.Send(testing::Get("/ws", "Upgrade: websocket\r\nConnection: Upgrade\r\n")));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 101);
  EXPECT_TRUE(c.SeesClose(2s));  // the stream ended with the route's handler
}

}  // namespace
}  // namespace tarvik::httpserver
