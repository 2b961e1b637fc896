#pragma once
// The registry filter presets of a class (API v3, group "/registry"): list and create under
// "/:classId/presets", read, change and delete "/:classId/presets/:presetId", share it
// ("/set-shared", administrators) and mark it as the caller's default ("/set-default"). The
// store is services/registry; every route checks ":classId" (a preset of another class is not
// found) and calls the store under a time limit that also ends when the client goes.

#include <chrono>
#include <string>
#include <string_view>

#include "internal/server/common/program.h"
#include "pkg/global/error.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::v3::registry {

// How long a store call may take.
inline constexpr std::chrono::milliseconds kStoreLimit{10'000};

httpserver::Handler ListPresets(common::IProgram& program, std::chrono::milliseconds limit);
httpserver::Handler CreatePreset(common::IProgram& program, std::chrono::milliseconds limit);
httpserver::Handler ReadPreset(common::IProgram& program, std::chrono::milliseconds limit);
httpserver::Handler UpdatePreset(common::IProgram& program, std::chrono::milliseconds limit);
httpserver::Handler DeletePreset(common::IProgram& program, std::chrono::milliseconds limit);
httpserver::Handler SetSharedPreset(common::IProgram& program, std::chrono::milliseconds limit);
httpserver::Handler SetDefaultPreset(common::IProgram& program, std::chrono::milliseconds limit);

inline httpserver::Handler ListPresets(common::IProgram& p) { return ListPresets(p, kStoreLimit); }
inline httpserver::Handler CreatePreset(common::IProgram& p) { return CreatePreset(p, kStoreLimit); }
inline httpserver::Handler ReadPreset(common::IProgram& p) { return ReadPreset(p, kStoreLimit); }
inline httpserver::Handler UpdatePreset(common::IProgram& p) { return UpdatePreset(p, kStoreLimit); }
inline httpserver::Handler DeletePreset(common::IProgram& p) { return DeletePreset(p, kStoreLimit); }
inline httpserver::Handler SetSharedPreset(common::IProgram& p) { return SetSharedPreset(p, kStoreLimit); }
inline httpserver::Handler SetDefaultPreset(common::IProgram& p) { return SetDefaultPreset(p, kStoreLimit); }

// A UUID in any of the forms clients send (canonical in either letter case, in braces, with
// "urn:uuid:", or 32 digits without dashes), as canonical lower-case text.
global::Expected<std::string> ParseUuid(std::string_view s);

}  // namespace tarvik::api::v3::registry
