#pragma once
// Which web-client sessions of "/ws-users" a notice is meant for: the sessions of one user in
// one database, narrowed to one session family or to every family but one; or every session
// of one database.

#include <string>
#include <string_view>

namespace tarvik::common {

// A session key that is missing or not a text counts as empty.
struct UsersFilter {
  std::string DatabaseId;
  std::string UserId;
  std::string FamilyId;        // not empty: only the sessions of this family
  std::string ExceptFamilyId;  // not empty: the sessions of every other family
  bool WholeDatabase = false;  // every session of the database, whoever its user
  // Also the sessions other servers of the database hold (relayed through the database); a
  // notice every server hears from the database anyway stays local.
  bool EveryServer = false;
};

inline bool Matches(const UsersFilter& f, std::string_view databaseId, std::string_view userId,
                    std::string_view familyId) {
  if (databaseId != f.DatabaseId) return false;
  if (f.WholeDatabase) return true;
  if (userId != f.UserId) return false;
  if (!f.FamilyId.empty() && familyId != f.FamilyId) return false;
  if (!f.ExceptFamilyId.empty() && familyId == f.ExceptFamilyId) return false;
  return true;
}

// The notice that tells a web-client session to log out.
inline constexpr std::string_view kLogoutNotice = R"({"cmd":"notify.logout"})";

}  // namespace tarvik::common
