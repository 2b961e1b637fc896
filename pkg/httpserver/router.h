#pragma once
// The router: per-method trees of static segments, ":param" and "*catchall", route groups with a
// prefix and ordered middlewares, a chain for requests that match no route, and a route listing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/httpserver/context.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::httpserver {

struct RouteInfo {
  std::string method;
  std::string path;
  std::vector<std::string> handlers;  // names, middlewares first
};

class Router;

class RouterGroup {
public:
  // A sub-group: its prefix is appended, its middlewares run after this group's.
  RouterGroup Group(std::string_view prefix, Chain middlewares = {});
  void Use(Handler middleware);

  template <class... H> void GET(std::string_view path, H&&... h) { Handle("GET", path, {Handler(std::forward<H>(h))...}); }
  template <class... H> void POST(std::string_view path, H&&... h) { Handle("POST", path, {Handler(std::forward<H>(h))...}); }
  template <class... H> void PUT(std::string_view path, H&&... h) { Handle("PUT", path, {Handler(std::forward<H>(h))...}); }
  template <class... H> void DELETE(std::string_view path, H&&... h) { Handle("DELETE", path, {Handler(std::forward<H>(h))...}); }
  template <class... H> void PATCH(std::string_view path, H&&... h) { Handle("PATCH", path, {Handler(std::forward<H>(h))...}); }
  template <class... H> void Any(std::string_view path, H&&... h) { HandleAny(path, {Handler(std::forward<H>(h))...}); }

  // Registers the group's middlewares, then handlers, under prefix + path. A route registered
  // twice, or a catch-all that is not the last segment, is a programming error (std::logic_error).
  void Handle(std::string_view method, std::string_view path, Chain handlers);
  void HandleAny(std::string_view path, Chain handlers);

  const std::string& Prefix() const { return prefix_; }

  // Routes registered afterwards through this group (and its later sub-groups) accept request
  // bodies up to this many bytes instead of the server's limit.
  void SetBodyLimit(uint64_t bytes) { body_limit_ = bytes; }
  // The same group with a body limit of its own, for the few routes that take large bodies.
  RouterGroup WithBodyLimit(uint64_t bytes) const {
    RouterGroup g = *this;
    g.body_limit_ = bytes;
    return g;
  }

protected:
  RouterGroup(Router* router, std::string prefix, Chain middlewares, std::optional<uint64_t> body_limit = {})
      : router_(router), prefix_(std::move(prefix)), middlewares_(std::move(middlewares)), body_limit_(body_limit) {}

  Router* router_;
  std::string prefix_;
  Chain middlewares_;
  std::optional<uint64_t> body_limit_;
};

class Router : public RouterGroup {
public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Engine-wide middlewares: in front of every route registered afterwards and of the no-route chain.
  void Use(Handler middleware);
  // The chain of requests that match no route (after the engine-wide middlewares). Without one
  // such requests get 404 "404 page not found".
  template <class... H> void NoRoute(H&&... h) { SetNoRoute({Handler(std::forward<H>(h))...}); }
  void SetNoRoute(Chain handlers);

  // Every registered route in registration order.
  const std::vector<RouteInfo>& Routes() const;

  // Matches the context's request and runs its chain. A path with a trailing slash where the
  // route has none (or the reverse) is redirected (301 for GET, 307 otherwise).
  void Serve(Context& c) const;

  // The body limit of the route a request would match, when its group set one.
  std::optional<uint64_t> BodyLimit(std::string_view method, std::string_view raw_path) const;

private:
  friend class RouterGroup;
  void Add(std::string_view method, const std::string& path, Chain chain, std::optional<uint64_t> body_limit);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvik::httpserver
