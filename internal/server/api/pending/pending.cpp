/*
 * Builds placeholder handlers that answer with an error naming the operation, and defines one
 * factory per list entry.
 */
#include "internal/server/api/pending/pending.h"

#include "internal/server/response/response.h"
#include "pkg/httpserver/context.h"

namespace tarvik::api {

// Copies the name into the handler, which may outlive the viewed text.
httpserver::Handler NotAvailable(std::string_view operation) {
  std::string name(operation);
  return httpserver::Named(name, [name](httpserver::Context& c) {
    response::Error(c, kNotAvailable, {response::WithErrorTexts({name})});
  });
}

}  // namespace tarvik::api

// Including the list again under these macros turns its entries into definitions; #fn supplies the
// operation's name.
#define TARVIK_PENDING(ns, fn) \
  namespace tarvik::ns {       \
  httpserver::Handler fn(common::IProgram&) { return api::NotAvailable(#fn); } \
  }
#define TARVIK_PENDING_V(ns, fn) \
  namespace tarvik::ns {         \
  httpserver::Handler fn(common::IProgram&, std::string_view) { return api::NotAvailable(#fn); } \
  }
#include "internal/server/api/pending/pending_list.h"
