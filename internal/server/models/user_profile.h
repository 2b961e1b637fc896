#pragma once
// The signed-in user's profile card (name, photo, contacts, position, access and production roles
// by organisation) and the base tabs the web client opens for the user.

#include <string>
#include <vector>

#include "pkg/global/json_record.h"

namespace tarvik::models {

struct Role {
  std::string Name;   // "name"
  std::string Descr;  // "descr", left out when empty
  static const global::JsonRecord<Role>& JsonFields();
};

struct RoleGroup {
  std::string Id;              // "id": the organisation's object id
  std::string OrgName;         // "orgName"
  std::vector<Role> OrgRoles;  // "orgRoles"
  static const global::JsonRecord<RoleGroup>& JsonFields();
};

// "accessRoles" is always written, an empty list too; the other keys but "name" are left out when empty.
struct UserProfile {
  std::string Name;                    // "name"
  std::string Photo;                   // "photo": the personnel photo's stored-file id
  std::string Birthday;                // "birthday": DD.MM.YYYY
  std::string Phone;                   // "phone"
  std::string Email;                   // "email"
  std::string Position;                // "position"
  std::vector<RoleGroup> AccessRoles;  // "accessRoles"
  std::vector<RoleGroup> ProdRoles;    // "prodRoles"
  static const global::JsonRecord<UserProfile>& JsonFields();
};

// Every key always written.
struct Tab {
  std::string Title;  // "title"
  bool Pinned = false;  // "pinned"
  bool Root = false;    // "root"
  std::string Key;    // "key"
  std::string Icon;   // "icon"
  static const global::JsonRecord<Tab>& JsonFields();
};

}  // namespace tarvik::models
