#pragma once
// Handlers and middlewares of the HTTP engine: a function over the request context with a name,
// so route tables can be listed and compared.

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

  Handler() = default;
  Handler(HandlerFn f) : name("handler"), fn(std::move(f)) {}
  template <class F>
    requires std::is_invocable_v<F&, Context&> && (!std::is_same_v<std::decay_t<F>, Handler>) &&
             (!std::is_same_v<std::decay_t<F>, HandlerFn>)
  Handler(F f) : name("handler"), fn(std::move(f)) {}
  Handler(std::string n, HandlerFn f) : name(std::move(n)), fn(std::move(f)) {}
};

inline Handler Named(std::string name, HandlerFn fn) { return Handler(std::move(name), std::move(fn)); }

using Chain = std::vector<Handler>;

}  // namespace tarvik::httpserver
