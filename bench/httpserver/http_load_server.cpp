// The HTTP engine with two routes for load measurement: GET /health (204) and GET /json (a small
// envelope). Usage: http_load_server PORT
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "internal/server/response/response.h"
#include "pkg/httpserver/server.h"

// Serves two fixed routes on the loopback port given as the argument until SIGINT or SIGTERM
// arrives. It exits with 2 without a port and with 1 when listening fails.
int main(int argc, char** argv) {
  using namespace tarvik;
  if (argc < 2) return 2;
  httpserver::Router router;
  router.GET("/health", [](httpserver::Context& c) { c.WriteStatus(204); });
  router.GET("/json", [](httpserver::Context& c) {
    response::Default(c, boost::json::object{{"id", 42}, {"name", "Документ"}, {"items", boost::json::array{1, 2, 3}}});
  });
  httpserver::ServerOptions opts;
  opts.address = std::string("127.0.0.1:") + argv[1];
  httpserver::Server server(router, opts);
  if (auto st = server.Listen(); !st) {
    std::cerr << st.error().Message() << "\n";
    return 1;
  }
  // Blocked before the server starts, since new threads inherit the mask; otherwise a signal could
  // end the process instead of reaching sigwait.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  server.Start();
  std::cout << "listening on " << server.Port() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
