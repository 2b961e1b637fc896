#pragma once
// Answers that no cache may keep, and requests whose validators never reach a handler.

#include "pkg/httpserver/handler.h"

namespace tarvik::middleware {

httpserver::Handler NoCache();

}  // namespace tarvik::middleware
