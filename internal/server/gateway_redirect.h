#pragma once
// Redirects of a microservice: one back into the microservice is rewritten onto the gateway's own
// address; one to any other host is refused.

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::server {

struct Redirect {
  bool local = false;    // points to the target's host (host and port compared exactly)
  std::string location;  // the rewritten location when local, else the resolved one
};

// location is resolved against the outgoing request's URL; nullopt when it does not parse.
// targetPath: the path of the microservice's URL; prefix: "/apps/<name>/"; scheme and clientHost:
// how the client reached the gateway.
std::optional<Redirect> RewriteRedirect(std::string_view location, std::string_view outgoingUrl, std::string_view targetHost,
                                        std::string_view targetPath, std::string_view prefix, std::string_view scheme,
                                        std::string_view clientHost);

}  // namespace tarvik::server
