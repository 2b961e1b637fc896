#pragma once
// The steps the preset operations share, each on the connection of one operation (inside its
// transaction for a mutation): reading a row's place in the hierarchy, the rights rules and the
// answer record built from a row and its root.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/dbpg/conn.h"
#include "internal/server/services/registry/service.h"

namespace tarvik::services::registry {

// The client's text when a row that must exist is not there.
inline constexpr std::string_view kNoRows = "no rows in result set";

// Name, filter, owner and mark of a root.
struct RootRow {
  std::string name;
  OptionalHardFilter filter;
  std::optional<std::string> owner;
  bool isDefault = false;
};

class PresetSteps {
public:
  explicit PresetSteps(dbpg::Conn& conn) : conn_(conn) {}

  // Runs one statement with its values bound.
  global::Status Run(std::string_view sql, const dbpg::ParamMap& params, dbpg::QueryType kind);
  // The first cell "id" of a select, nothing when it gives no row.
  global::Expected<std::optional<std::string>> FirstId(std::string_view sql, const dbpg::ParamMap& params);

  // The row of the id; ErrPresetNotFound when there is none or it belongs to another class.
  global::Expected<PresetMeta> Meta(const std::string& id, int64_t classId);
  // The first row without parent on the way up from the row.
  global::Expected<std::string> FindRoot(const std::string& id);
  // The owner of a root row (nothing when it has none); kNoRows when there is no such root.
  global::Expected<std::optional<std::string>> RootOwner(const std::string& rootId);
  // Whether a shared marker hangs under the root.
  global::Expected<bool> IsShared(const std::string& rootId);
  global::Expected<RootRow> Root(const std::string& rootId);
  // The rights rules of a change; the row when allowed.
  global::Expected<PresetMeta> CanModify(const std::string& id, int64_t classId, const Caller& caller);
  // The answer for id: the root's name, filter, owner and mark, the row's parent, shared.
  global::Expected<HardFilterPreset> BuildPresetResult(const PresetMeta& meta, const std::string& id,
                                                       const std::string& rootId);

  // The caller's marker under a root, when it is shared (the first found).
  global::Expected<std::optional<std::string>> MarkerOf(const std::string& rootId);
  // A new personal copy of the owner under the marker, marked as the owner's default; its id.
  global::Expected<std::string> InsertCopy(const std::string& ownerId, int64_t classId, const std::string& markerId);
  global::Status SetMark(const std::string& id, bool isDefault);

  // The rows of the last result as answered presets (the seven result columns).
  std::vector<HardFilterPreset> Presets() const;

private:
  std::optional<std::string> OptionalText(int row, std::string_view column) const;

  dbpg::Conn& conn_;
};

// The filter's JSON text as the column stores it; "null" when there is none.
std::string FilterJson(const OptionalHardFilter& filter);
OptionalHardFilter FilterFromCell(const dbpg::Cell& cell);

}  // namespace tarvik::services::registry
