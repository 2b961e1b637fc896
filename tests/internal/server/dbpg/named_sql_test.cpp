/*
 * Pins as exact strings how a list of SQL pieces becomes a where clause and how quoted names are
 * cut down to their number.
 */
#include "internal/server/dbpg/named_sql.h"

#include <gtest/gtest.h>

namespace tarvik::dbpg {
namespace {

TEST(JoinWhere, GroupsAndDerivedTables) {
  // "where" goes in before the first condition, after the leading ") d"; pieces such as " or d =
  // 4" bring their own joint and get no "and".
  EXPECT_EQ(JoinWhere({") d", "a = 1", "b = 2", " ( ", "c = 3", " or d = 4", " ) ", ") d"}),
            ") d where a = 1 and b = 2 and  ( c = 3 or d = 4 ) ) d");
  EXPECT_EQ(JoinWhere({}), "");
  EXPECT_EQ(JoinWhere({" where x = 1"}), " where x = 1");
  EXPECT_EQ(JoinWhere({"", "a = 1", "b = 2", " order"}), " where a = 1 and b = 2 order");
}

TEST(CutPseudoTreeNames, KeepsTheNumber) {
  // The part from "#" on goes, even with a quote inside it; a name with no number before "#" or no
  // closing quote stays.
  EXPECT_EQ(CutPseudoTreeNames(R"(select "12#a name" , "7#"x" from "t")"), R"(select "12" , "7" from "t")");
  EXPECT_EQ(CutPseudoTreeNames(R"("#x" "12" "12#)"), R"("#x" "12" "12#)");
}

}  // namespace
}  // namespace tarvik::dbpg
