/*
 * Looks a zone up by name and takes its offset at one instant, handing the time back unchanged
 * when either step fails.
 */
#include "internal/server/dbpg/time_zone.h"

#include <date/tz.h>

#include <boost/algorithm/string/predicate.hpp>

#include <exception>

namespace tarvik::dbpg {
namespace {

// locate_zone throws on a name it lacks, so "europe/moscow" falls through to the scan that ignores
// case.
const date::time_zone* FindZone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
  }
  try {
    for (const auto& z : date::get_tzdb().zones) {
      if (boost::algorithm::iequals(z.name(), name)) return &z;
    }
  } catch (const std::exception&) {
  }
  return nullptr;
}

}  // namespace

TimePoint InZone(const TimePoint& t, std::string_view zone) {
  if (t.wallClock || zone.empty()) return t;
  const date::time_zone* z = FindZone(zone);
  if (!z) return t;
  try {
    // floor rounds down before 1970 too: -0.5 s becomes -1 s, where a cast would give 0.
    auto info = z->get_info(std::chrono::floor<std::chrono::seconds>(t.utc));
    return TimePoint{t.utc, static_cast<int32_t>(info.offset.count()), false};
  } catch (const std::exception&) {
    return t;
  }
}

}  // namespace tarvik::dbpg
