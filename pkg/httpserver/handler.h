#pragma once
// Handlers and middlewares of the HTTP engine: a function over the request context with a name,
// so route tables can be listed and compared, and what it needs of the request: its head only
// (the checks that run before the body is read), or the body as it arrives.

#include <functional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::httpserver {

class Context;
using HandlerFn = std::function<void(Context&)>;

struct Handler {
  std::string name;
  HandlerFn fn;
  // Needs only the request head (authentication, maintenance, headers of the answer): the body is
  // not read for it, so a request it refuses is answered before a byte of its body is taken.
  bool head = false;
  // Reads the body itself as it arrives (Context::ReadBody) instead of having it read whole first.
  bool streams_body = false;

  Handler() = default;
  Handler(HandlerFn f) : name("handler"), fn(std::move(f)) {}
  template <class F>
    requires std::is_invocable_v<F&, Context&> && (!std::is_same_v<std::decay_t<F>, Handler>) &&
             (!std::is_same_v<std::decay_t<F>, HandlerFn>)
  Handler(F f) : name("handler"), fn(std::move(f)) {}
  Handler(std::string n, HandlerFn f) : name(std::move(n)), fn(std::move(f)) {}
};

inline Handler Named(std::string name, HandlerFn fn) { return Handler(std::move(name), std::move(fn)); }

// A middleware that needs only the request head.
inline Handler HeadCheck(std::string name, HandlerFn fn) {
  Handler h(std::move(name), std::move(fn));
  h.head = true;
  return h;
}

// The handler, reading the body as it arrives.
inline Handler StreamsBody(Handler h) {
  h.streams_body = true;
  return h;
}

using Chain = std::vector<Handler>;

}  // namespace tarvik::httpserver
