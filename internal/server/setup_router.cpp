/*
 * Fills the router in one pass, and the order matters: middlewares first, then the embedded client
 * build, then the routes, and last the handler for paths that matched none. A client build that
 * cannot be found ends the setup with its error, when six middlewares are already on the router
 * but no route is. The viewer's handlers read the router's own route list while serving, so the
 * description follows what was really registered. The debug pages take their figures from /proc at
 * request time.
 */
#include "internal/server/setup_router.h"

#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "build_info.h"
#include "cmd/server/docs/docs.h"
#include "internal/server/api/v2/routes.h"
#include "internal/server/api/v3/routes.h"
#include "internal/server/gateway.h"
#include "internal/server/middleware/client_info.h"
#include "internal/server/middleware/pipeline.h"
#include "internal/server/middleware/static_client.h"
#include "internal/server/swaggerui/swaggerui.h"
#include "internal/server/webclient/webclient.h"
#include "internal/server/wsapps/apps_socket.h"
#include "internal/server/wsusers/users_socket.h"
#include "pkg/websocket/route.h"
#include "pkg/httpserver/context.h"

namespace tarvik::server {
namespace {

// The viewer of one API description: its page, its files and the document of the live routes.
httpserver::Handler SwaggerHandler(const docs::Instance& instance, const httpserver::Router& router) {
  // The handler holds references to the instance and the router, so both must outlive it.
  return httpserver::Named("swagger." + instance.name, [&instance, &router](httpserver::Context& c) {
    std::string file = c.Param("any");
    // The wildcard's value may start with a slash: "/doc.json" becomes "doc.json", while "/" and
    // an empty value become "index.html".
    if (!file.empty() && file.front() == '/') file.erase(0, 1);
    if (file.empty()) file = "index.html";
    if (file == "doc.json") {
      // The list is built anew for each request, so routes registered after this handler are
      // described too.
      std::vector<docs::Operation> ops;
      for (const auto& r : router.Routes()) {
        // Authentication is recognised by the handler's registered name alone, so the middleware
        // must keep the name "RequiresAuth" for its routes to be marked. The last name of the
        // chain stands for the operation itself.
        bool auth = std::find(r.handlers.begin(), r.handlers.end(), "RequiresAuth") != r.handlers.end();
        ops.push_back({r.method, r.path, r.handlers.empty() ? "" : r.handlers.back(), "", auth});
      }
      c.Data(200, "application/json; charset=utf-8", docs::Describe(instance, ops));
      return;
    }
    const embedfs::File* f = swaggerui::Files().Find(file);
    if (!f) {
      c.WriteStatus(404);
      return;
    }
    c.Data(200, middleware::ContentTypeOf(file), std::string(f->data));
  });
}

// Takes the first line that starts with the key and a colon and cuts the blanks before its value:
// for "VmRSS", the line "VmRSS:   5120 kB" gives "5120 kB", unit included. The result is empty
// when the file cannot be read or has no such key.
std::string ProcStatusLine(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) {
      auto v = line.substr(key.size() + 1);
      return v.substr(v.find_first_not_of(" \t"));
    }
  }
  return "";
}

// In place of a runtime profiler: what the process is and how much it holds.
void DebugPages(httpserver::Router& router, common::IProgram& program) {
  auto debug = router.Group("/debug", {program.RequiresAuth(), program.RequiresAdminPerms()});
  auto pprof = debug.Group("/pprof");
  pprof.GET("/", httpserver::Named("debug.Index", [](httpserver::Context& c) {
    std::ostringstream out;
    out << "version: " << TARVIK_BUILD_VERSION << " (commit " << TARVIK_BUILD_COMMIT << ")\n"
        << "pid: " << ::getpid() << "\n"
        << "threads: " << ProcStatusLine("Threads") << "\n"
        << "cores: " << std::thread::hardware_concurrency() << "\n"
        << "resident memory: " << ProcStatusLine("VmRSS") << "\n"
        << "peak resident memory: " << ProcStatusLine("VmHWM") << "\n"
        << "virtual memory: " << ProcStatusLine("VmSize") << "\n"
        << "open files: " << ProcStatusLine("FDSize") << " slots\n";
    c.String(200, out.str());
  }));
  pprof.GET("/cmdline", httpserver::Named("debug.Cmdline", [](httpserver::Context& c) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // The kernel separates the arguments with NUL bytes. The iterators copy them into the string
    // as they are, so the text does not end at the first argument.
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    c.String(200, s);
  }));
}

}  // namespace

global::Status SetupRouter(httpserver::Router& router, common::IProgram& program, const RouterParts& parts) {
  const auto& opts = program.Config().Opts();
  auto resolver = std::make_shared<clientip::Resolver>(opts.HTTP.TrustedProxies, opts.HTTP.ForwardedByClientIP);
  router.Use(middleware::ClientAddress(resolver));
  router.Use(middleware::AccessLog(parts.accessLog));
  router.Use(middleware::Recovery(parts.errorLog));
  router.Use(middleware::RequestId());
  router.Use(middleware::ClientInfo(program.GeoDB()));
  router.Use(middleware::SecureHeaders());
  router.Use(middleware::Gzip());

  // Narrows the files to one build, so later lookups leave out its folder. The static client and
  // the fallback at the end must use this same build, or pages and their scripts could come from
  // different ones.
  auto build = webclient::Files().Sub(opts.IsDemo ? "demo" : "app");
  if (!build) return build.error();
  router.Use(middleware::StaticClient(*build, program.Config()));

  // The hubs ask for no authentication at the upgrade; their own messages do.
  if (auto* apps = program.AppsSocket()) router.GET("/ws-apps", websocket::UpgradeRoute("ws-apps", apps->Hub()));
  // A null socket, as for a hub disabled in the configuration, simply leaves its path
  // unregistered.
  if (auto* users = program.UsersSocket()) router.GET("/ws-users", websocket::UpgradeRoute("ws-users", users->Hub()));
  DebugPages(router, program);
  router.GET("/health", httpserver::Named("health", [](httpserver::Context& c) { c.WriteStatus(204); }));

  auto v2 = router.Group("/api/v2");
  api::v2::RegisterRoutes(program, v2);
  auto v3 = router.Group("/api/v3");
  api::v3::RegisterRoutes(program, v3);

  RegisterGateway(router, program);

  if (parts.swaggerDisabled) {
    // A route is registered even when the viewer is disabled: without it these paths would reach
    // the client fallback below instead of a plain 404.
    router.GET("/swagger/:version/*any", httpserver::Named("swagger.Disabled", [](httpserver::Context& c) { c.WriteStatus(404); }));
  } else {
    router.GET("/swagger/v2/*any", SwaggerHandler(docs::V2(), router));
    router.GET("/swagger/v3/*any", SwaggerHandler(docs::V3(), router));
  }

  router.NoRoute(middleware::ClientFallback(*build));
  return {};
}

}  // namespace tarvik::server
