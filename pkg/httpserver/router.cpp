/*
 * Routes requests through one tree of path segments per method. Groups join their prefix and
 * middlewares to each route and pass the finished chain to the router, which stores it at the node
 * where the path ends. Serving splits and decodes the path, walks the tree, and runs the chain
 * found with the captured values bound to the context. A path that finds nothing is tried with its
 * trailing slash toggled for a redirect, then goes to the no-route chain. Registration changes the
 * trees without a lock, so it has to be finished before requests are served.
 */
#include "pkg/httpserver/router.h"

#include <map>
#include <optional>
#include <stdexcept>

#include "pkg/fiber/work.h"
#include "pkg/httpserver/url.h"

namespace tarvik::httpserver {
namespace {

const char* const kAnyMethods[] = {"GET", "POST", "PUT", "PATCH", "HEAD", "OPTIONS", "DELETE", "CONNECT", "TRACE"};

// A relative "/" keeps its slash while an empty one adds nothing: under "/api" they give "/api/"
// and "/api", which are two different routes.
std::string JoinPaths(std::string_view absolute, std::string_view relative) {
  if (relative.empty()) return absolute.empty() ? std::string("/") : std::string(absolute);
  while (!absolute.empty() && absolute.back() == '/') absolute.remove_suffix(1);
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return std::string(absolute) + "/" + std::string(relative);
}

// "/a/b" gives "a" and "b"; "/a/" gives "a" and an empty segment, which keeps it apart from "/a".
// The root gives no segments, so its leaf sits on the tree's top node.
std::vector<std::string_view> SplitSegments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path == "/") return out;
  path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path = path.substr(slash + 1);
  }
  return out;
}

struct Leaf {
  Chain chain;
  std::string full_path;
  std::vector<std::string> param_names;  // in segment order, the catch-all last
  std::optional<uint64_t> body_limit;
};

struct Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> statics;
  std::unique_ptr<Node> param;
  std::unique_ptr<Node> catchall;  // its leaf takes the rest of the path
  std::optional<Leaf> leaf;
};

using Params = std::vector<std::string>;

// Tries the static child, then the parameter, then the catch-all, backing out of a branch that
// leads to no leaf. With "/users/new/x" and "/users/:id" registered, "/users/new" first enters the
// static "new", finds no leaf there and then matches with id "new".
const Leaf* Match(const Node& node, const std::vector<std::string>& segs, size_t i, Params& values) {
  if (i == segs.size()) {
    if (node.leaf) return &*node.leaf;
  } else {
    if (auto it = node.statics.find(segs[i]); it != node.statics.end()) {
      if (const Leaf* l = Match(*it->second, segs, i + 1, values)) return l;
    }
    // An empty segment is no parameter value, so "/users/" does not match "/users/:id".
    if (node.param && !segs[i].empty()) {
      values.push_back(segs[i]);
      if (const Leaf* l = Match(*node.param, segs, i + 1, values)) return l;
      // A failed branch must leave no value behind, or later captures would pair with the wrong
      // names.
      values.pop_back();
    }
  }
  if (i < segs.size() && node.catchall && node.catchall->leaf) {
    std::string rest;
    for (size_t k = i; k < segs.size(); ++k) rest += "/" + segs[k];
    values.push_back(rest.empty() ? std::string("/") : rest);
    return &*node.catchall->leaf;
  }
  return nullptr;
}

}  // namespace

struct Router::Impl {
  // Keyed by method, so a path registered only under another method counts as not found.
  std::map<std::string, Node, std::less<>> trees;
  std::vector<RouteInfo> routes;
  Chain no_route;       // as set
  Chain all_no_route;   // engine-wide middlewares, then no_route

  // Decoded segments of a raw path; nothing when an escape is malformed.
  static std::optional<std::vector<std::string>> Decode(std::string_view raw) {
    std::vector<std::string> out;
    // Splitting comes before decoding, so an escaped slash stays inside its segment.
    for (std::string_view s : SplitSegments(raw)) {
      auto d = PercentDecode(s);
      if (!d) return std::nullopt;
      out.push_back(std::move(*d));
    }
    return out;
  }

  const Leaf* Find(std::string_view method, const std::vector<std::string>& segs, Params& values) const {
    auto t = trees.find(method);
    if (t == trees.end()) return nullptr;
    return Match(t->second, segs, 0, values);
  }
};

RouterGroup RouterGroup::Group(std::string_view prefix, Chain middlewares) {
  // The group gets a copy, so a middleware added to the parent later does not reach it.
  Chain combined = middlewares_;
  for (auto& m : middlewares) combined.push_back(std::move(m));
  return RouterGroup(router_, JoinPaths(prefix_, prefix), std::move(combined), body_limit_);
}

void RouterGroup::Use(Handler middleware) { middlewares_.push_back(std::move(middleware)); }

void RouterGroup::Handle(std::string_view method, std::string_view path, Chain handlers) {
  Chain chain = middlewares_;
  for (auto& h : handlers) chain.push_back(std::move(h));
  router_->Add(method, JoinPaths(prefix_, path), std::move(chain), body_limit_);
}

void RouterGroup::HandleAny(std::string_view path, Chain handlers) {
  for (const char* m : kAnyMethods) Handle(m, path, handlers);
}

Router::Router() : RouterGroup(this, "/", {}), impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;

void Router::Use(Handler middleware) {
  RouterGroup::Use(std::move(middleware));
  // Rebuilds the combined no-route chain, which would otherwise lack the new middleware. The
  // argument is copied before the member is assigned.
  SetNoRoute(impl_->no_route);
}

void Router::SetNoRoute(Chain handlers) {
  impl_->no_route = std::move(handlers);
  impl_->all_no_route = middlewares_;
  for (const auto& h : impl_->no_route) impl_->all_no_route.push_back(h);
}

const std::vector<RouteInfo>& Router::Routes() const { return impl_->routes; }

void Router::Add(std::string_view method, const std::string& path, Chain chain, std::optional<uint64_t> body_limit) {
  if (path.empty() || path.front() != '/') throw std::logic_error("route path must begin with '/': " + path);
  Node* node = &impl_->trees[std::string(method)];
  Leaf leaf;
  auto segs = SplitSegments(path);
  for (size_t i = 0; i < segs.size(); ++i) {
    std::string_view s = segs[i];
    if (!s.empty() && s.front() == ':') {
      if (!node->param) node->param = std::make_unique<Node>();
      node = node->param.get();
      // The name is kept in the leaf, not the node, so "/a/:id" and "/a/:name/x" can share one
      // parameter node.
      leaf.param_names.emplace_back(s.substr(1));
    } else if (!s.empty() && s.front() == '*') {
      if (i + 1 != segs.size()) throw std::logic_error("catch-all must be the last segment: " + path);
      if (!node->catchall) node->catchall = std::make_unique<Node>();
      node = node->catchall.get();
      leaf.param_names.emplace_back(s.substr(1));
    } else {
      auto& child = node->statics[std::string(s)];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  // "/a/:id" and "/a/:name" end at the same node and so count as the same route.
  if (node->leaf) throw std::logic_error("route registered twice: " + std::string(method) + " " + path);
  RouteInfo info{std::string(method), path, {}};
  // The names must be read before the chain is moved into the leaf.
  for (const auto& h : chain) info.handlers.push_back(h.name);
  leaf.chain = std::move(chain);
  leaf.full_path = path;
  leaf.body_limit = body_limit;
  node->leaf = std::move(leaf);
  impl_->routes.push_back(std::move(info));
}

// Uses the same lookup as Serve, so the limit belongs to the route that would answer. No match and
// a route without a limit both give nullopt.
std::optional<uint64_t> Router::BodyLimit(std::string_view method, std::string_view raw_path) const {
  auto segs = Impl::Decode(raw_path.substr(0, raw_path.find('?')));
  if (!segs) return std::nullopt;
  Params values;
  const Leaf* leaf = impl_->Find(method, *segs, values);
  return leaf ? leaf->body_limit : std::nullopt;
}

void Router::Serve(Context& c) const {
  // A request is a work of its own (pkg/fiber/work.h): what it keeps for its life dies with it.
  // A router serving inside one (a group's, a time limit's copy) stays in it.
  std::optional<fiber::WorkScope> work;
  if (!fiber::CurrentWork()) work.emplace(std::make_shared<fiber::Work>());
  std::string_view raw = c.RawPath();
  if (raw.empty() || raw.front() != '/') {
    c.String(400, "400 bad request");
    return;
  }
  auto segs = Impl::Decode(raw);
  if (!segs) {
    c.String(400, "400 bad request");
    return;
  }
  Params values;
  if (const Leaf* leaf = impl_->Find(c.Method(), *segs, values)) {
    std::vector<std::pair<std::string, std::string>> params;
    // Names and values were both collected in segment order, so the index pairs them.
    for (size_t i = 0; i < leaf->param_names.size() && i < values.size(); ++i) {
      params.emplace_back(leaf->param_names[i], std::move(values[i]));
    }
    c.BindRoute(&leaf->chain, leaf->full_path, std::move(params));
    c.Next();
    return;
  }
  // "/" is left out because removing its slash would leave an empty path.
  if (raw.size() > 1) {
    std::string other(raw);
    if (other.back() == '/') {
      other.pop_back();
    } else {
      other.push_back('/');
    }
    auto other_segs = Impl::Decode(other);
    Params ignored;
    if (other_segs && impl_->Find(c.Method(), *other_segs, ignored)) {
      // Built from the raw path, so the escapes reach the client as they were sent.
      std::string location = other;
      if (!c.RawQuery().empty()) location += "?" + std::string(c.RawQuery());
      c.SetHeader("Location", std::move(location));
      // 307 makes the client repeat the same method and body, which 301 does not ensure.
      c.WriteStatus(c.Method() == "GET" ? 301 : 307);
      return;
    }
  }
  c.BindRoute(&impl_->all_no_route, "", {});
  c.Next();
  // The default 404 is written only if the no-route chain has not answered.
  if (!c.Written()) c.String(404, "404 page not found");
}

}  // namespace tarvik::httpserver
