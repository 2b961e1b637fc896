#pragma once
// The notice that announces a new maintenance period to the web clients.

#include "internal/server/models/maintenance.h"
#include "internal/server/models/ws_messages.h"
#include "pkg/global/rfc3339.h"

namespace tarvik::api::adm {

inline constexpr std::string_view kMaintenanceCmd = "maintenance";
inline constexpr std::string_view kNotifyMaintenanceCmd = "notify.maintenance";

// A period that starts now or has started runs at once ("maintenance", its message); a later one
// is announced with its own start and zone when asked ("notify.maintenance"); otherwise the
// notice is empty.
models::WSMaintMessage MaintenanceNotice(const models::SetMaintenanceModePayload& p, global::Microseconds now);

}  // namespace tarvik::api::adm
