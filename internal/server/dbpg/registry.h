#pragma once
// The process-wide registry of pools: one pool per database id, made at start or on first use.

#include <memory>
#include <string>

#include "internal/server/dbpg/pool.h"

namespace tarvik::dbpg {

// Makes the pool of the entry and registers it under the entry's id, replacing an earlier one
// (connections leased from the earlier pool stay valid until given back).
global::Expected<std::shared_ptr<Pool>> PoolConnect(const settings::Database& entry);
// The entry of that id in the process configuration (empty: the default database id).
global::Expected<std::shared_ptr<Pool>> PoolConnectById(std::string databaseId);
// The registered pool, made by PoolConnectById when none is; concurrent callers asking for the
// same missing id get one and the same pool.
global::Expected<std::shared_ptr<Pool>> GetPool(std::string databaseId);

// Go's %q form of a text: double quotes, backslash escapes.

}  // namespace tarvik::dbpg
