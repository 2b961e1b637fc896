/*
 * Tests the administrator check and the change of a file's owner. The check takes its account
 * lookups as a set of callables, so most cases run against a made-up machine and give the same
 * answer for whoever runs them. The last privilege test and the ownership test use the real
 * system, and the latter needs a "postgres" account and the right to give files away.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <map>

#include "internal/updater/utils/utils.h"
#include "tests/pkg/settings/temp_dir.h"

namespace tarvik::utils {
namespace {

// Accounts of a made-up machine: users by id and their groups by id.
Accounts FakeAccounts(uid_t uid, std::vector<gid_t> groups, std::map<gid_t, std::string> names) {
  // The lambdas capture copies, so the result may outlive the arguments.
  Accounts a;
  a.currentUid = [uid] { return uid; };
  a.userById = [](uid_t id) -> global::Expected<Account> { return Account{"someone", id, 1000}; };
  a.userByName = [](std::string_view) -> global::Expected<Account> { return global::Error("unused"); };
  a.groupIds = [groups](const Account&) -> global::Expected<std::vector<gid_t>> { return groups; };
  a.groupName = [names](gid_t gid) -> std::optional<std::string> {
    auto it = names.find(gid);
    if (it == names.end()) return std::nullopt;
    return it->second;
  };
  return a;
}

TEST(IsPrivileged, RootOrAMemberOfSudoOrWheel) {
  struct Case {
    const char* what;
    uid_t uid;
    std::vector<gid_t> groups;
    bool privileged;
  } cases[] = {
      {"root", 0, {}, true},
      {"in wheel", 1000, {1000, 10}, true},
      {"in sudo", 1000, {27}, true},
      {"admin group unresolvable", 1000, {1000, 99}, false},
      {"only ordinary groups", 1000, {1000, 100}, false},
  };
  const std::map<gid_t, std::string> names{{10, "wheel"}, {27, "sudo"}, {100, "users"}, {1000, "someone"}};
  for (const auto& c : cases) {
    auto got = IsPrivileged(FakeAccounts(c.uid, c.groups, names));
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, c.privileged) << c.what;
  }
  // A group named like an administrative group only in part does not count.
  auto sudoers = IsPrivileged(FakeAccounts(1000, {50}, {{50, "sudoers"}}));
  EXPECT_FALSE(*sudoers);
}

TEST(IsPrivileged, LookupFailuresAreErrors) {
  Accounts a = FakeAccounts(1000, {}, {});
  // Only this lookup is replaced. Its message must come through unchanged, with no prefix.
  a.userById = [](uid_t) -> global::Expected<Account> { return global::Error("user: unknown userid 1000"); };
  auto got = IsPrivileged(a);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "user: unknown userid 1000");
}

TEST(IsPrivileged, TheRealRootIsPrivileged) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root";
  auto got = IsPrivileged();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(*got);
}

TEST(Chown, HandsTheFileToTheUserAndItsGroup) {
  testing::TempDir dir;
  const std::string file = dir / "dump";
  testing::WriteText(file, "x");
  passwd* pg = ::getpwnam("postgres");
  ASSERT_NE(pg, nullptr);
  ASSERT_TRUE(Chown("postgres", file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // getpwnam's result may be overwritten by the next lookup, so these fields are compared before
  // the unknown user is tried.
  EXPECT_EQ(st.st_uid, pg->pw_uid);
  EXPECT_EQ(st.st_gid, pg->pw_gid);

  auto noUser = Chown("no_such_user_of_tarvik", file);
  ASSERT_FALSE(noUser);
  EXPECT_EQ(noUser.error().Message(),
            "ошибка при поиске пользователя \"no_such_user_of_tarvik\": user: unknown user no_such_user_of_tarvik");

  // The user exists this time, so the error can only come from the path. The path appears twice:
  // in the outer text and in the system's.
  const std::string missing = dir / "missing";
  auto noPath = Chown("postgres", missing);
  ASSERT_FALSE(noPath);
  EXPECT_EQ(noPath.error().Message(),
            "ошибка при смене владельца " + missing + ": chown " + missing + ": No such file or directory");
}

}  // namespace
}  // namespace tarvik::utils
