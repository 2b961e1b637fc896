#pragma once
// Bodies and answers of the stored hard filters: the registry's personal and common filters, the
// filters of document and service tables, and the registry's filter presets. A "hardFilter" left
// out or null stays absent, apart from an empty map.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/hard_filter.h"
#include "internal/server/models/validator.h"
#include "pkg/global/json_record.h"

namespace tarvik::models {

using HardFilter = common::HardFilter;
using OptionalHardFilter = std::optional<HardFilter>;

// POST /documents/set-hard-filter and /set-common-hard-filter.
struct RegistrySaveHardFilterPayload {
  std::string Id;                  // "id": the saved filter, may be empty
  std::string IdCls;               // "idCls": the registry's class, required and numeric
  std::string Name;                // "name"
  OptionalHardFilter HardFilter;   // "hardFilter"

  static constexpr std::string_view kTypeName = "RegistrySaveHardFilterPayload";
  static const global::JsonRecord<RegistrySaveHardFilterPayload>& JsonFields();
  std::vector<FieldValue> FieldValues() const;
};

// POST /documents/delete-hard-filter.
struct RegistryDeleteHardFilterPayload {
  std::string Id;     // "id": a lower-case UUID
  std::string IdCls;  // "idCls": required and numeric

  static constexpr std::string_view kTypeName = "RegistryDeleteHardFilterPayload";
  static const global::JsonRecord<RegistryDeleteHardFilterPayload>& JsonFields();
  std::vector<FieldValue> FieldValues() const;
};

// POST /documents/delete-common-hard-filter: the same fields.
struct RegistryDeleteCommonHardFilterPayload {
  std::string Id;
  std::string IdCls;

  static constexpr std::string_view kTypeName = "RegistryDeleteCommonHardFilterPayload";
  static const global::JsonRecord<RegistryDeleteCommonHardFilterPayload>& JsonFields();
  std::vector<FieldValue> FieldValues() const;
};

// The body of the four table routes; no rules, the handlers read the ids themselves.
struct HardFilterSave {
  std::string IdObj;              // "idObj": a document (UUID) or a service (integer)
  std::string IdParam;            // "idParam": the table parameter
  std::string IdCls;              // "idCls": sent at times, not read
  std::string IdOrg;              // "idOrg": the organisation of a service table
  OptionalHardFilter HardFilter;  // "hardFilter"

  static const global::JsonRecord<HardFilterSave>& JsonFields();
};

// POST and PUT of /registry/:classId/presets[/:presetId]: "name" present and not empty,
// "hardFilter" present and not null.
struct CreatePresetPayload {
  std::string Name;
  OptionalHardFilter HardFilter;

  static constexpr std::string_view kTypeName = "CreatePresetPayload";
  static const global::JsonRecord<CreatePresetPayload>& JsonFields();
};

struct UpdatePresetPayload {
  std::string Name;
  OptionalHardFilter HardFilter;

  static constexpr std::string_view kTypeName = "UpdatePresetPayload";
  static const global::JsonRecord<UpdatePresetPayload>& JsonFields();
};

struct SetSharedPresetPayload {
  bool Shared = false;  // "shared"
  static const global::JsonRecord<SetSharedPresetPayload>& JsonFields();
};

struct SetDefaultPresetPayload {
  bool Default = false;  // "default"
  static const global::JsonRecord<SetDefaultPresetPayload>& JsonFields();
};

// The rules of the preset bodies: "name" and "hardFilter" given; one error per missing field.
global::Status CheckPreset(std::string_view typeName, const std::string& name, const OptionalHardFilter& filter);

// An id that must be a signed decimal within 64 bits; the error says why it is not.
global::Expected<int64_t> ParseId(std::string_view text);

// A registry filter preset as answered. The owner and the parent are not sent.
struct HardFilterPreset {
  std::string ID;                  // "id": canonical UUID text
  std::string Name;                // "name", left out when empty
  OptionalHardFilter HardFilter;   // "hardFilter", null when none
  std::optional<std::string> OwnerID;
  std::optional<std::string> ParentID;
  bool Default = false;            // "default", left out when false
  bool Shared = false;             // "shared", left out when false
  bool Disabled = false;           // "disabled", left out when false; the store never sets it

  static const global::JsonRecord<HardFilterPreset>& JsonFields();
};

}  // namespace tarvik::models
