#pragma once
// The project databases of one update: which of them are outdated, and the migration of one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/updater/pg_session.h"
#include "pkg/global/error.h"
#include "pkg/logging/logging.h"
#include "pkg/settings/model.h"

namespace tarvik::updater {

// The entry's connection text with the TLS files when set and a 10 s connection time-out.
std::string TargetConnString(const settings::Database& db);

// The enabled databases, in configured order, whose schema_migrations can be read, is not dirty
// and holds a version above 0 and below latest. Databases that cannot be reached are left out.
std::vector<settings::Database> SelectTargets(const std::vector<settings::Database>& databases, uint64_t latest);

// The column of a migration row that holds its statement: the one named neither ord nor srt.
global::Expected<size_t> StatementColumn(const std::vector<std::string>& columns);

// Migrates one database: its migration rows streamed from the reference, run in one serializable
// transaction under a maintenance row, then the version set; maintenance is reset at the end
// whatever the outcome.
global::Status MigrateTarget(PgSession& reference, const settings::Database& target, const std::string& version,
                             const logging::Logger& log);

}  // namespace tarvik::updater
