#pragma once
// The request as the HTTP error log shows it: the request line and only the headers that help
// find the request again. Credentials and cookies never reach the log.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvik::middleware {

// requestLine: "GET /path HTTP/1.1"; headers in wire order. The kept lines are joined by CR LF.
std::string RequestText(std::string_view requestLine, const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace tarvik::middleware
