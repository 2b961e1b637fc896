/*
 * Maps the profile and tab structs to their JSON keys, one table per type, tying a key to a member
 * pointer and, where given, to the flag for leaving out empty values. Each JsonFields builds its
 * table on the first call and returns the same object afterwards, so callers may hold on to the
 * reference.
 */
#include "internal/server/models/user_profile.h"

namespace tarvik::models {

constexpr auto kOmit = global::Write::OmitEmpty;

const global::JsonRecord<Role>& Role::JsonFields() {
  // A function-local static is initialised once even when several threads race to the first call,
  // and it needs no start-up order between source files.
  static const global::JsonRecord<Role> r("Role", {{"name", &Role::Name}, {"descr", &Role::Descr, kOmit}});
  return r;
}

const global::JsonRecord<RoleGroup>& RoleGroup::JsonFields() {
  static const global::JsonRecord<RoleGroup> r(
      "RoleGroup", {{"id", &RoleGroup::Id}, {"orgName", &RoleGroup::OrgName}, {"orgRoles", &RoleGroup::OrgRoles}});
  return r;
}

const global::JsonRecord<UserProfile>& UserProfile::JsonFields() {
  using U = UserProfile;
  static const global::JsonRecord<U> r("UserProfile", {
                                                          {"name", &U::Name},
                                                          {"photo", &U::Photo, kOmit},
                                                          {"birthday", &U::Birthday, kOmit},
                                                          {"phone", &U::Phone, kOmit},
                                                          {"email", &U::Email, kOmit},
                                                          {"position", &U::Position, kOmit},
                                                          {"accessRoles", &U::AccessRoles},
                                                          {"prodRoles", &U::ProdRoles, kOmit},
                                                      });
  return r;
}

const global::JsonRecord<Tab>& Tab::JsonFields() {
  static const global::JsonRecord<Tab> r(
      "Tab", {{"title", &Tab::Title}, {"pinned", &Tab::Pinned}, {"root", &Tab::Root}, {"key", &Tab::Key}, {"icon", &Tab::Icon}});
  return r;
}

}  // namespace tarvik::models
