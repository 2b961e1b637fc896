#pragma once
// Operating-system accounts for the updater: handing a file to a user and telling whether the
// current user may administer the machine (root, or a member of "sudo" or "wheel").

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::utils {

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  // primary group
};

// The account lookups the two operations make; tests replace them.
struct Accounts {
  std::function<uid_t()> currentUid;
  std::function<global::Expected<Account>(uid_t)> userById;
  std::function<global::Expected<Account>(std::string_view)> userByName;
  std::function<global::Expected<std::vector<gid_t>>(const Account&)> groupIds;
  std::function<std::optional<std::string>(gid_t)> groupName;  // nullopt: cannot be looked up
};

// The system's user and group databases (getpwuid_r, getpwnam_r, getgrouplist, getgrgid_r).
const Accounts& SystemAccounts();

// Sets owner and group of path (links followed) to user and its primary group.
global::Status Chown(std::string_view user, const std::string& path, const Accounts& accounts = SystemAccounts());
// Root, or a member of a group named exactly "sudo" or "wheel".
global::Expected<bool> IsPrivileged(const Accounts& accounts = SystemAccounts());

}  // namespace tarvik::utils
