/*
 * Drives a real PostgreSQL cluster through its life with the pgutils functions: created, started,
 * queried, listed, dropped. CreateCluster returns a Cluster whose directory and port the later
 * calls use, and FindCluster answers by name and version together. The tests run tools as the
 * postgres user through sudo, so the fixture first requires that to work.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/updater/pgutils/pgutils.h"
#include "tests/internal/updater/cluster_env.h"

namespace tarvik::pgutils {
namespace {

using ::testing::Contains;

class ClustersTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(testing::PostgresSudoWorks()); }
  // Runs after a failed assertion as well, and also when the test has dropped the cluster itself.
  void TearDown() override { testing::DropTestCluster("15", name_); }
  const std::string name_ = testing::TestClusterName();
};

TEST_F(ClustersTest, CreateStartListDrop) {
  testing::SudoLog sudo;
  auto made = CreateCluster(name_, "15", "", "", "");
  ASSERT_TRUE(made) << made.error().Message();
  // With the optional texts empty the tool gets exactly the version and the name.
  EXPECT_THAT(sudo.Lines(), Contains("-u postgres pg_createcluster 15 " + name_));
  EXPECT_EQ(made->Name, name_);
  EXPECT_EQ(made->Version, "15");
  EXPECT_EQ(made->PgData, "/var/lib/postgresql/15/" + name_);
  EXPECT_FALSE(made->SocketDir.empty());
  EXPECT_FALSE(made->Port.empty());
  EXPECT_NE(made->Port, "5432");  // 15/main keeps its port

  ASSERT_TRUE(StartCluster(*made));
  // The socket directory and port from CreateCluster must lead to this very cluster, not to
  // 15/main.
  auto answer = RunAsPostgres("psql", {"-X", "-h", made->SocketDir, "-p", made->Port, "-tAc", "select 40 + 2"});
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(*answer, "42");

  auto listed = ListClusters();
  ASSERT_TRUE(listed) << listed.error().Message();
  bool seen = false;
  for (const auto& c : *listed) seen = seen || (c.Name == name_ && c.Port == made->Port && c.Version == "15");
  EXPECT_TRUE(seen);

  // Same name under another version: the name alone must not match.
  auto otherVersion = FindCluster(name_, "14");
  ASSERT_FALSE(otherVersion);
  EXPECT_EQ(otherVersion.error().Message(), "not found");

  ASSERT_TRUE(DropCluster(*made));
  auto gone = FindCluster(name_, "15");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "not found");
  EXPECT_FALSE(std::filesystem::exists("/etc/postgresql/15/" + name_));
  EXPECT_FALSE(std::filesystem::exists("/var/lib/postgresql/15/" + name_));
}

TEST_F(ClustersTest, ToolFailuresComeBackWithTheirStderr) {
  // This test creates no cluster of that name, so the tool itself fails and its stderr names it.
  auto start = StartCluster(Cluster{name_, "15", "", "", ""});
  ASSERT_FALSE(start);
  EXPECT_THAT(start.error().Message(), ::testing::StartsWith("command failed: exit status 1, stderr: "));
  EXPECT_THAT(start.error().Message(), ::testing::HasSubstr(name_));
}

}  // namespace
}  // namespace tarvik::pgutils
