/*
 * Looks up users and groups through the C library and builds two operations on the results. Chown
 * and IsPrivileged go through the Accounts table they are given, and SystemAccounts fills that
 * table with the lookups defined here. The passwd and group lookups share LookupWithBuffer, and
 * their texts are copied out before the buffer goes away.
 */
#include "internal/updater/utils/utils.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pkg/gofmt/gofmt.h"

namespace tarvik::utils {
namespace {

using global::Error;
using global::Expected;
using global::Status;

// Calls a reentrant lookup with a buffer that grows while the lookup reports ERANGE; the record's
// texts point into buf.
template <class Record, class Lookup>
int LookupWithBuffer(Record& record, Record*& found, std::vector<char>& buf, Lookup lookup) {
  buf.resize(1024);
  while (true) {
    const int rc = lookup(&record, buf.data(), buf.size(), &found);
    // The buffer doubles from 1024 bytes up to 1 MiB. At that size ERANGE is returned to the
    // caller, which ends the loop even if the record still does not fit.
    if (rc != ERANGE || buf.size() >= (1u << 20)) return rc;
    buf.resize(buf.size() * 2);
  }
}

// These lookups report a missing entry as a null result with code 0, so the code tells a failed
// lookup from an unknown user. The name is copied into the Account, so buf must live until this
// returns.
Expected<Account> FromPasswd(int rc, const passwd* found, const std::string& what) {
  if (!found) {
    if (rc != 0) return Error("user: lookup " + what + ": " + std::strerror(rc));
    return Error("user: unknown " + what);
  }
  return Account{found->pw_name, found->pw_uid, found->pw_gid};
}

Expected<Account> SystemUserById(uid_t uid) {
  passwd record{};
  passwd* found = nullptr;
  std::vector<char> buf;
  const int rc = LookupWithBuffer(record, found, buf, [uid](passwd* r, char* b, size_t n, passwd** f) {
    return ::getpwuid_r(uid, r, b, n, f);
  });
  return FromPasswd(rc, found, "userid " + std::to_string(uid));
}

Expected<Account> SystemUserByName(std::string_view name) {
  // The C function needs a terminated string, which a string_view does not promise.
  const std::string n(name);
  passwd record{};
  passwd* found = nullptr;
  std::vector<char> buf;
  const int rc = LookupWithBuffer(record, found, buf, [&n](passwd* r, char* b, size_t size, passwd** f) {
    return ::getpwnam_r(n.c_str(), r, b, size, f);
  });
  return FromPasswd(rc, found, "user " + n);
}

// Starts with room for 32 groups. When that is too small, getgrouplist returns -1 and sets count
// to the number needed: for 50 groups the second pass has room for 50. The primary group is part
// of the result.
Expected<std::vector<gid_t>> SystemGroupIds(const Account& user) {
  std::vector<gid_t> groups(32);
  while (true) {
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      return groups;
    }
    // A failure that asks for no more room would repeat forever, so it becomes an error.
    if (count <= static_cast<int>(groups.size())) return Error("user: getgrouplist failed for " + user.name);
    groups.resize(static_cast<size_t>(count));
  }
}

std::optional<std::string> SystemGroupName(gid_t gid) {
  group record{};
  group* found = nullptr;
  std::vector<char> buf;
  // The return code is dropped because a failed lookup and an unknown group both leave found null
  // and give nullopt.
  LookupWithBuffer(record, found, buf, [gid](group* r, char* b, size_t n, group** f) { return ::getgrgid_r(gid, r, b, n, f); });
  if (!found) return std::nullopt;
  return std::string(found->gr_name);
}

}  // namespace

const Accounts& SystemAccounts() {
  // Built once, on the first call, so the reference can serve as a default argument. getuid
  // reports the real user, not the effective one.
  static const Accounts accounts{[] { return ::getuid(); }, SystemUserById, SystemUserByName, SystemGroupIds,
                                 SystemGroupName};
  return accounts;
}

// The user is looked up first, so an unknown name leaves the file untouched.
Status Chown(std::string_view user, const std::string& path, const Accounts& accounts) {
  auto account = accounts.userByName(user);
  if (!account) return Error("ошибка при поиске пользователя " + gofmt::Quote(user) + ": " + account.error().Message());
  int rc;
  do {
    // A call interrupted by a signal is repeated; other failures end the loop and are reported
    // with the path.
    rc = ::chown(path.c_str(), account->uid, account->gid);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return Error("ошибка при смене владельца " + path + ": chown " + path + ": " + std::strerror(errno));
  }
  return {};
}

// Uid 0 is answered before the groups are read, so root does not depend on the group database. A
// failed user or group-list lookup is returned as an error, not as false.
Expected<bool> IsPrivileged(const Accounts& accounts) {
  const uid_t uid = accounts.currentUid();
  auto user = accounts.userById(uid);
  if (!user) return user.error();
  if (user->uid == 0) return true;
  auto groups = accounts.groupIds(*user);
  if (!groups) return groups.error();
  for (gid_t gid : *groups) {
    auto name = accounts.groupName(gid);
    // A group id without a name is passed over, so one stale id does not hide a later match.
    if (name && (*name == "sudo" || *name == "wheel")) return true;
  }
  return false;
}

}  // namespace tarvik::utils
