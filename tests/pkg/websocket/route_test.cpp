/*
 * Drives a WebSocket hub through a real HTTP server on the loopback interface, covering both
 * outcomes of the route: a handshake that becomes an echoing session, and an ordinary request that
 * is refused.
 */
#include "pkg/websocket/route.h"

#include <gtest/gtest.h>

#include <thread>

#include "pkg/httpserver/server.h"
#include "pkg/websocket/wstest/wstest.h"
#include "tests/pkg/httpserver/test_client.h"

namespace tarvik::websocket {
namespace {

using namespace std::chrono_literals;

// The hub behind the real HTTP engine: the handshake goes through the router and the engine's
// upgrade seam.
TEST(UpgradeRoute, EngineHandsTheConnectionToTheHub) {
  WebSocket hub;
  hub.HandleMessage([](Session& s, std::string_view text) { (void)s.Write("echo " + std::string(text)); });
  httpserver::Router router;
  router.GET("/ws", UpgradeRoute("ws", hub));
  httpserver::ServerOptions o;
  // Port 0 lets the system pick a free port, which server.Port() then reports.
  o.address = "127.0.0.1:0";
  httpserver::Server server(router, o);
  ASSERT_TRUE(server.Listen().ok());
  server.Start();

  auto c = wstest::Client::Connect(server.Port(), "/ws");
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_TRUE((*c)->Send("hi"));
  auto m = (*c)->Receive(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->value_or(""), "echo hi");

  // A plain GET without the upgrade headers must get a normal HTTP reply.
  httpserver::testing::Connection plain(server.Port());
  ASSERT_TRUE(plain.Send(httpserver::testing::Get("/ws")));
  auto reply = plain.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);

  hub.Close();
  // Waits up to about five seconds for the sessions to end before the server stops.
  for (int i = 0; i < 1000 && hub.Len() > 0; ++i) std::this_thread::sleep_for(5ms);
  server.Stop();
}

}  // namespace
}  // namespace tarvik::websocket
