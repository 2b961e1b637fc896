#include "internal/server/middleware/request_text.h"

#include <strings.h>

namespace tarvik::middleware {
namespace {

bool Kept(std::string_view name) {
  for (std::string_view keep : {"Host", "Referer", "X-Tarvik-Request-Id", "X-Forwarded-For"}) {
    if (name.size() == keep.size() && strncasecmp(name.data(), keep.data(), keep.size()) == 0) return true;
  }
  return false;
}

}  // namespace

std::string RequestText(std::string_view requestLine, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out(requestLine);
  for (const auto& [name, value] : headers) {
    if (!Kept(name)) continue;
    out += "\r\n";
    out += name;
    out += ": ";
    out += value;
  }
  // The wire form ends with an empty line, which the filter keeps.
  out += "\r\n\r\n";
  return out;
}

}  // namespace tarvik::middleware
