#pragma once
// A request served by a router of the test's own wiring (a handler under other middlewares, or a
// request whose client goes away), answered as the route-table kit answers.

#include <stop_token>
#include <string>

#include "pkg/httpserver/router.h"
#include "tests/internal/server/api/v2/credentials_kit.h"

namespace tarvik::testing {

inline Reply ServeOn(httpserver::Router& router, httpserver::Request req, std::stop_token stop = {}) {
  httpserver::Context c(std::move(req), std::move(stop));
  router.Serve(c);
  Reply r;
  r.status = c.Status();
  r.raw = c.AnswerState().body;
  boost::system::error_code ec;
  r.body = boost::json::parse(r.raw, ec);
  return r;
}

}  // namespace tarvik::testing
