#pragma once
// The store of registry filter presets in the table hardfilter: root presets of their owners,
// the shared marker an administrator hangs under a root, and the personal copies that carry a
// user's default mark for a shared preset; who may change what, and the statements it runs.
//
// Every operation runs on one connection of the database's pool under the stop token it is
// given (the routes' time limit); a mutation is one serializable transaction that starts over
// when the database reports a serialization failure, so two concurrent changes of one user's
// marks cannot leave two defaults. Request values reach SQL only as bound parameters.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/dbpg/pool.h"
#include "internal/server/models/hard_filters.h"
#include "pkg/global/error.h"

namespace tarvik::services::registry {

inline constexpr std::string_view kPresetNotFound = "preset not found";
inline constexpr std::string_view kForbidden = "forbidden";

global::Error ErrPresetNotFound();
global::Error ErrForbidden();

using models::HardFilterPreset;
using models::OptionalHardFilter;

// One row as the rules need it.
struct PresetMeta {
  std::string ID;
  std::optional<std::string> ParentID;
  std::optional<std::string> OwnerID;
  int64_t ClassID = 0;
  bool Default = false;

  bool IsRoot() const { return !ParentID; }
  bool IsMarker() const { return ParentID && !OwnerID; }
  bool IsCopy() const { return ParentID && OwnerID; }
};

// Who asks: the caller's user id and whether the caller is an administrator.
struct Caller {
  std::string userId;
  bool admin = false;
};

class Service {
public:
  Service(std::shared_ptr<dbpg::Pool> pool, std::stop_token stop);

  // The presets the caller sees for the class, ordered by name (unnamed last).
  global::Expected<std::vector<HardFilterPreset>> ListPresets(int64_t classId, const std::string& userId);
  // A new root preset of the caller.
  global::Expected<HardFilterPreset> CreatePreset(int64_t classId, const std::string& name, const models::HardFilter& filter,
                                                  const std::string& userId);
  // The preset as the list shows it: the caller's own root or copy, a shared root or its marker,
  // or anything for an administrator; otherwise ErrForbidden. A row of another class is
  // ErrPresetNotFound, as is an unknown id.
  global::Expected<HardFilterPreset> ReadPreset(int64_t classId, const std::string& presetId, const Caller& caller);
  global::Expected<HardFilterPreset> UpdatePreset(int64_t classId, const std::string& name, const models::HardFilter& filter,
                                                  const std::string& presetId, const Caller& caller);
  // The preset as it was before; only its own row goes.
  global::Expected<HardFilterPreset> DeletePreset(int64_t classId, const std::string& presetId, const Caller& caller);
  // Administrators only; the row that now stands for the shared or unshared preset.
  global::Expected<HardFilterPreset> SetSharedPreset(int64_t classId, bool shared, const std::string& presetId,
                                                     const Caller& caller);
  global::Expected<HardFilterPreset> SetDefaultPreset(int64_t classId, bool isDefault, const std::string& presetId,
                                                      const Caller& caller);

private:
  std::shared_ptr<dbpg::Pool> pool_;
  std::stop_token stop_;
};

}  // namespace tarvik::services::registry
