/*
 * Builds a cancellation error with a fixed text and recognises it by walking the chain of causes
 * that wrapping leaves behind.
 */
#include "pkg/pgxlisten/errors.h"

#include <string>

namespace tarvik::pgxlisten {
namespace {

constexpr std::string_view kCanceled = "context canceled";

}  // namespace

global::Error Canceled() { return global::Error(std::string(kCanceled)); }

bool IsBareCanceled(const global::Error& e) { return e.Message() == kCanceled && !e.Cause(); }

bool IsCanceled(const global::Error& e) {
  for (const global::Error* p = &e; p; p = p->Cause()) {
    if (IsBareCanceled(*p)) return true;
  }
  return false;
}

global::Error Wrap(std::string_view prefix, global::Error cause) {
  // The text is built first because the next line moves cause away.
  std::string text = std::string(prefix) + cause.Message();
  return global::Error(std::move(text), std::move(cause));
}

}  // namespace tarvik::pgxlisten
