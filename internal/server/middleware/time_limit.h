#pragma once
// Runs the rest of a route's chain under a time limit: when the limit passes first, the client
// gets an error answer at once and whatever the handler writes later is dropped.

#include <chrono>
#include <string_view>

#include "pkg/httpserver/handler.h"

namespace tarvik::middleware {

// The handler runs on a thread of its own with a copy of the request context, so it never
// touches the request's objects after the answer has gone; it is not stopped.
httpserver::Handler TimeLimit(std::chrono::milliseconds limit, std::string_view message);

}  // namespace tarvik::middleware
