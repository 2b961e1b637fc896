/*
 * Describes the hard filter and preset bodies for the generic JSON code and checks what they must
 * contain. JsonFields maps keys to members, while FieldValues lists the members that carry
 * validation rules, so a new member needs an entry in the first and, if it has a rule, in the
 * second. Presets have no FieldValues and go through CheckPreset instead.
 */
#include "internal/server/models/hard_filters.h"

#include "pkg/global/convert.h"

namespace tarvik::models {
namespace {

using global::JsonRecord;
using global::Write;

// "required,numeric" on the class, "required,uuid" on a deleted filter's id.
constexpr std::string_view kClassRules = "required,numeric";
constexpr std::string_view kFilterIdRules = "required,uuid";

// The validator's own text of a failed rule, for the checks it cannot make itself.
global::Error RuleFailed(std::string_view typeName, std::string_view field, std::string_view rule) {
  // For CreatePresetPayload, Name and required this gives: Key: 'CreatePresetPayload.Name'
  // Error:Field validation for 'Name' failed on the 'required' tag.
  const std::string name(field);
  return global::Error("Key: '" + std::string(typeName) + "." + name + "' Error:Field validation for '" + name +
                       "' failed on the '" + std::string(rule) + "' tag");
}

}  // namespace

const JsonRecord<RegistrySaveHardFilterPayload>& RegistrySaveHardFilterPayload::JsonFields() {
  using P = RegistrySaveHardFilterPayload;
  // Uses the same kTypeName constant that the header exposes, so the record's name is kept in one
  // place.
  static const JsonRecord<P> r(kTypeName, {{"id", &P::Id}, {"idCls", &P::IdCls}, {"name", &P::Name},
                                           {"hardFilter", &P::HardFilter}});
  return r;
}

std::vector<FieldValue> RegistrySaveHardFilterPayload::FieldValues() const {
  // Only the class has a rule; Id is not listed, so saving with an empty id is not refused here.
  // The entry points at this object's own member, so the payload must outlive the returned list.
  return {{"IdCls", kClassRules, "", &IdCls, {}}};
}

const JsonRecord<RegistryDeleteHardFilterPayload>& RegistryDeleteHardFilterPayload::JsonFields() {
  using P = RegistryDeleteHardFilterPayload;
  static const JsonRecord<P> r(kTypeName, {{"id", &P::Id}, {"idCls", &P::IdCls}});
  return r;
}

std::vector<FieldValue> RegistryDeleteHardFilterPayload::FieldValues() const {
  // Unlike saving, deleting needs an id, so both members are listed. The pointers are valid only
  // while this payload stays alive and in place.
  return {{"Id", kFilterIdRules, "", &Id, {}}, {"IdCls", kClassRules, "", &IdCls, {}}};
}

const JsonRecord<RegistryDeleteCommonHardFilterPayload>& RegistryDeleteCommonHardFilterPayload::JsonFields() {
  using P = RegistryDeleteCommonHardFilterPayload;
  static const JsonRecord<P> r(kTypeName, {{"id", &P::Id}, {"idCls", &P::IdCls}});
  return r;
}

std::vector<FieldValue> RegistryDeleteCommonHardFilterPayload::FieldValues() const {
  // Same rules as the personal filter; a change to one delete body does not reach the other.
  return {{"Id", kFilterIdRules, "", &Id, {}}, {"IdCls", kClassRules, "", &IdCls, {}}};
}

const JsonRecord<HardFilterSave>& HardFilterSave::JsonFields() {
  using P = HardFilterSave;
  static const JsonRecord<P> r("HardFilterSave", {{"idObj", &P::IdObj},
                                                  {"idParam", &P::IdParam},
                                                  {"idCls", &P::IdCls},
                                                  {"idOrg", &P::IdOrg},
                                                  {"hardFilter", &P::HardFilter}});
  return r;
}

const JsonRecord<CreatePresetPayload>& CreatePresetPayload::JsonFields() {
  using P = CreatePresetPayload;
  // Neither member is marked as required in this table; CheckPreset has to be called for that.
  static const JsonRecord<P> r(kTypeName, {{"name", &P::Name}, {"hardFilter", &P::HardFilter}});
  return r;
}

const JsonRecord<UpdatePresetPayload>& UpdatePresetPayload::JsonFields() {
  using P = UpdatePresetPayload;
  static const JsonRecord<P> r(kTypeName, {{"name", &P::Name}, {"hardFilter", &P::HardFilter}});
  return r;
}

const JsonRecord<SetSharedPresetPayload>& SetSharedPresetPayload::JsonFields() {
  static const JsonRecord<SetSharedPresetPayload> r("SetSharedPresetPayload", {{"shared", &SetSharedPresetPayload::Shared}});
  return r;
}

const JsonRecord<SetDefaultPresetPayload>& SetDefaultPresetPayload::JsonFields() {
  static const JsonRecord<SetDefaultPresetPayload> r("SetDefaultPresetPayload",
                                                     {{"default", &SetDefaultPresetPayload::Default}});
  return r;
}

// Collects failures instead of stopping at the first, so a body without both members reports Name
// and then HardFilter in one joined error.
global::Status CheckPreset(std::string_view typeName, const std::string& name, const OptionalHardFilter& filter) {
  std::vector<global::Error> failures;
  if (name.empty()) failures.push_back(RuleFailed(typeName, "Name", "required"));
  // Tests presence only: an empty map counts as given and passes, while a missing or null
  // "hardFilter" fails.
  if (!filter) failures.push_back(RuleFailed(typeName, "HardFilter", "required"));
  if (failures.empty()) return {};
  return global::Error::Join(std::move(failures));
}

global::Expected<int64_t> ParseId(std::string_view text) {
  int64_t id = 0;
  const auto ec = global::ParseInt64(text, id);
  if (ec == std::errc()) return id;
  // Only an overflow is told apart, as with 9223372036854775808, one past the 64-bit maximum; any
  // other failure reads as invalid syntax.
  const char* why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
  return global::Error("strconv.ParseInt: parsing \"" + std::string(text) + "\": " + why);
}

const JsonRecord<HardFilterPreset>& HardFilterPreset::JsonFields() {
  using P = HardFilterPreset;
  // OwnerID and ParentID are kept out of this table, which is what keeps them from being sent.
  // "hardFilter" has no OmitEmpty, so the key stays and an absent filter shows as null.
  static const JsonRecord<P> r("HardFilterPreset", {{"id", &P::ID},
                                                    {"name", &P::Name, Write::OmitEmpty},
                                                    {"hardFilter", &P::HardFilter},
                                                    {"default", &P::Default, Write::OmitEmpty},
                                                    {"shared", &P::Shared, Write::OmitEmpty},
                                                    {"disabled", &P::Disabled, Write::OmitEmpty}});
  return r;
}

}  // namespace tarvik::models
