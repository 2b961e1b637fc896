/*
 * Builds one access log entry by appending padded fields to a single string, so that the columns
 * line up from request to request; the recorded errors follow, each on a line of its own.
 */
#include "internal/server/middleware/access_line.h"

#include <ctime>

#include "pkg/gofmt/gofmt.h"

namespace tarvik::middleware {

std::string FormatAccessLine(const AccessEntry& e) {
  std::time_t t = std::chrono::system_clock::to_time_t(e.end);
  std::tm tm{};
  // localtime_r fills the caller's own tm, whereas localtime shares one buffer between threads.
  localtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);

  auto latency = e.latency;
  // Above one minute the fraction of a second is dropped: 75.4 s is printed as 1m15s.
  if (latency > std::chrono::minutes(1)) latency = std::chrono::duration_cast<std::chrono::seconds>(latency);

  char status[16];
  std::snprintf(status, sizeof status, "%3d", e.status);

  std::string path = e.path;
  if (!e.rawQuery.empty()) path += "?" + e.rawQuery;

  std::string errors;
  for (size_t i = 0; i < e.errors.size(); ++i) {
    char head[32];
    // Counted from 1 with two digits, so the first is "Error #01: ".
    std::snprintf(head, sizeof head, "Error #%02zu: ", i + 1);
    errors += head + e.errors[i] + "\n";
  }

  // "%v |%s %3d %s| %13v | %15s |%s %-7s %s %#v\n%s" with the colour slots empty.
  std::string line = when;
  line += " | ";
  line += status;
  line += " | ";
  line += gofmt::PadLeft(gofmt::Duration(latency), 13);
  line += " | ";
  line += gofmt::PadLeft(e.clientIP, 15);
  line += " | ";
  line += gofmt::PadRight(e.method, 7);
  // Two spaces, because an empty colour slot lies between them in the format.
  line += "  ";
  line += gofmt::Quote(path);
  line += "\n";
  line += errors;
  return line;
}

}  // namespace tarvik::middleware
