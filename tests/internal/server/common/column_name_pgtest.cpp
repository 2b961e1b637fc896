// Column captions through the configured SQL text of "columnName".

#include <gtest/gtest.h>

#include "internal/server/common/config_param.h"
#include "tests/support/server_config.h"

namespace tarvik::common {
namespace {

class ColumnName : public ::testing::Test {
protected:
  static void SetUpTestSuite() { tarvik::testing::SharedMainDatabase("common"); }
  static ConfigParam With(std::string sql) {
    ConfigParam cp;
    cp.IdPrmt = 15;
    cp.ColumnName = std::move(sql);
    return cp;
  }
};

// The given caption is the fallback for an empty text, a failing query, no row or an unknown
// database. A null result is different: it counts as an answer and gives an empty caption.
TEST_F(ColumnName, DocumentCaptions) {
  struct Case {
    const char* sql;
    const char* caption;
  };
  const Case cases[] = {
      {"select 'Итог ' || :id_obj || ' ' || :id_prmt::text", "Итог doc'1 15"},
      {"select 1 where false", "Колонка"},
      {"select * from no_such_table", "Колонка"},
      {"select null::text", ""},
      {"select 42", "42"},
      {"", "Колонка"},
  };
  for (const auto& c : cases) {
    // The quote in doc'1 has to survive binding, as the first case shows.
    EXPECT_EQ(With(c.sql).GetColumnName("Колонка", "doc'1", "main"), c.caption) << c.sql;
    EXPECT_EQ(With(c.sql).GetColumnNameDoc("Колонка", "doc'1", "main"), c.caption) << c.sql;
  }
  EXPECT_EQ(With("select 'x'").GetColumnName("Колонка", "d", "no-such-database"), "Колонка");
}

TEST_F(ColumnName, ServiceCaptionsBindFour) {
  // Joins the four bound values in a fixed order, so a swapped argument changes the caption.
  const auto cp = With("select :id_serv || '|' || :userId || '|' || :id_grown || '|' || :id_prmt::text");
  EXPECT_EQ(cp.GetColumnNameService("К", "7", "u", "g", "main"), "7|u|g|15");
  EXPECT_EQ(cp.GetColumnNameV2("serv", "К", "7", "u", "g", "main"), "7|u|g|15");
  EXPECT_EQ(With("select :id_obj").GetColumnNameV2("doc", "К", "d1", "u", "g", "main"), "d1");
  // A kind other than "doc" or "serv" does not run the SQL and keeps the given caption.
  EXPECT_EQ(cp.GetColumnNameV2("other", "К", "7", "u", "g", "main"), "К");
}

}  // namespace
}  // namespace tarvik::common
