/*
 * Lists dates by stepping a broken-down local time and letting mktime normalise it.
 */
#include <ctime>

#include "cmd/server/commands/commands.h"

namespace tarvik::commands {

std::vector<std::string> UpdateCurrencyDates(std::chrono::system_clock::time_point now) {
  const std::time_t end = std::chrono::system_clock::to_time_t(now);
  std::tm start{};
  ::localtime_r(&end, &start);
  start.tm_year -= 1;
  // Minus one lets mktime work out daylight saving for each date itself.
  start.tm_isdst = -1;
  std::vector<std::string> dates;
  for (int day = 0;; ++day) {
    std::tm t = start;
    // Counted from the fixed start each time; 31 January plus 1 becomes 32 January, which mktime
    // turns into 1 February.
    t.tm_mday += day;
    std::time_t moment = std::mktime(&t);
    if (moment > end) break;
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &t);
    dates.push_back(text);
  }
  return dates;
}

}  // namespace tarvik::commands
