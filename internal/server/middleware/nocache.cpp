/*
 * Removes the conditional headers from the request and forbids caching of the answer, then lets
 * the chain go on.
 */
#include "internal/server/middleware/nocache.h"

#include "pkg/httpserver/context.h"

namespace tarvik::middleware {

httpserver::Handler NoCache() {
  return httpserver::HeadCheck("NoCache", [](httpserver::Context& c) {
    // Without these a later handler has no validator from which to answer 304.
    for (const char* h : {"ETag", "If-Modified-Since", "If-Match", "If-None-Match", "If-Range", "If-Unmodified-Since"}) {
      c.RemoveRequestHeader(h);
    }
    c.SetHeader("Cache-Control", "no-cache, no-store, no-transform, must-revalidate, private, max-age=0");
    c.SetHeader("Pragma", "no-cache");
    c.SetHeader("X-Accel-Expires", "0");
    // A date in the past marks the answer as already expired for caches that ignore Cache-Control.
    c.SetHeader("Expires", "Thu, 01 Jan 1970 00:00:00 GMT");
    c.Next();
  });
}

}  // namespace tarvik::middleware
