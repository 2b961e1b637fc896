#pragma once
// Points in time as the wall-clock time of a named zone (the time zone a connection runs with),
// read from the system's zone database.

#include <string_view>

#include "internal/server/dbpg/value.h"

namespace tarvik::dbpg {

// The same instant with the offset zone has at that instant (zone names as PostgreSQL reads
// them: "Europe/Moscow", "UTC", without regard to case). A wall-clock value, an empty zone or one
// the zone database does not know leaves t as it is.
TimePoint InZone(const TimePoint& t, std::string_view zone);

}  // namespace tarvik::dbpg
