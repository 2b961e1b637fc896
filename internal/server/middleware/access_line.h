#pragma once
// The HTTP access log's line: time, status, latency, client IP, method, path and the errors the
// request recorded, one request per entry.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::middleware {

struct AccessEntry {
  std::chrono::system_clock::time_point end;  // when the request ended (printed in local time)
  int status = 0;
  std::chrono::nanoseconds latency{0};
  std::string clientIP;
  std::string method;
  std::string path;      // without the query
  std::string rawQuery;  // empty when the request had none
  std::vector<std::string> errors;
};

// "2026-12-21 14:00:05 | 200 |      1.5021ms |       127.0.0.1 | GET      \"/health\"\n"
std::string FormatAccessLine(const AccessEntry& e);

}  // namespace tarvik::middleware
