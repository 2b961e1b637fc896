/*
 * Checks that DecodeClusters turns a JSON cluster listing into Cluster values, taking version and
 * port as a number or a text and storing text either way, and refusing other value kinds and
 * broken JSON.
 */
#include <gtest/gtest.h>

#include "internal/updater/pgutils/pgutils.h"

namespace tarvik::pgutils {
namespace {

TEST(DecodeClusters, TextsAndNumbersAsTextOtherKeysIgnored) {
  // As postgresql-common 248 prints it: version a number, port a text.
  auto list = DecodeClusters(R"([{"config":{"port":"5432"},"version":15,"socketdir":"/var/run/postgresql",
      "running":0,"cluster":"main","pgdata":"/var/lib/postgresql/15/main","port":"5432"},
      {"cluster":"update_42","version":"17","port":5433}])");
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 2u);
  const Cluster& main = (*list)[0];
  EXPECT_EQ(main.Name, "main");
  EXPECT_EQ(main.Version, "15");
  EXPECT_EQ(main.PgData, "/var/lib/postgresql/15/main");
  EXPECT_EQ(main.SocketDir, "/var/run/postgresql");
  EXPECT_EQ(main.Port, "5432");
  EXPECT_EQ((*list)[1].Version, "17");
  EXPECT_EQ((*list)[1].Port, "5433");
  // A missing key leaves its field empty rather than failing the list.
  EXPECT_EQ((*list)[1].PgData, "");
}

TEST(DecodeClusters, RefusesWhatIsNoClusterList) {
  // 15.5 is a number but no whole one. The last four are an object instead of a list, a list of
  // texts, no text at all and cut-off JSON.
  for (const char* bad : {R"([{"cluster":"a","version":15.5}])", R"([{"cluster":true}])", R"([{"port":null}])",
                          R"([{"version":[15]}])", R"({"cluster":"main"})", R"(["main"])", "", "[{"}) {
    EXPECT_FALSE(DecodeClusters(bad)) << bad;
  }
  auto empty = DecodeClusters("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace tarvik::pgutils
