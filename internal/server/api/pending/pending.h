#pragma once
// Factories of operations this server does not serve yet. Each answers, in the envelope, that the
// operation is not available; it never pretends to succeed.

#include <string_view>

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api {

inline constexpr std::string_view kNotAvailable = "Операция пока недоступна на этом сервере";

// The handler of an operation that is not served: code 4000 with kNotAvailable and the
// operation's name as the one error.
httpserver::Handler NotAvailable(std::string_view operation);

}  // namespace tarvik::api

#define TARVIK_PENDING(ns, fn) \
  namespace tarvik::ns {       \
  httpserver::Handler fn(common::IProgram& program); \
  }
#define TARVIK_PENDING_V(ns, fn) \
  namespace tarvik::ns {         \
  httpserver::Handler fn(common::IProgram& program, std::string_view version); \
  }
#include "internal/server/api/pending/pending_list.h"
#undef TARVIK_PENDING
#undef TARVIK_PENDING_V
