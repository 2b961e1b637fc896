#pragma once
// The apps hub's statements on the program's database pools.

#include "internal/server/wsapps/apps_store.h"

namespace tarvik::wsapps {

// Connections come from the pools of the process configuration (dbpg::NewConnection).
class DbpgAppsStore final : public AppsStore {
public:
  global::Expected<std::unique_ptr<AppsConn>> Connect(const std::string& database_id) override;
};

}  // namespace tarvik::wsapps
