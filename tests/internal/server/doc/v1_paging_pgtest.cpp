// Engine v1 pages asked of the database as pages (limit, offset and the count of the whole
// result) against the same pages cut from every row, on the fixture database: the same answer,
// byte for byte, for first, middle, last and past-the-end pages, sorts, searches, column filters
// and whole-table totals; tables whose rows depend on each other (row spans, pseudo trees) and
// tables without an order still read every row.

#include <gtest/gtest.h>

#include "internal/server/doc/v1_engine.h"
#include "tests/internal/server/common/predicate_kit.h"
#include "tests/internal/server/doc/engine_v1_kit.h"

namespace tarvik::doc {
namespace {

using tarvik::testing::EngineV1Kit;

// On failure json holds the error text and the other fields keep their defaults. Two runs failing
// alike would have equal json, so the tests also check paged or resultRows.
struct Answer {
  std::string json;
  bool paged = false;
  int resultRows = 0;  // rows the row statement returned
};

class V1Paging : public tarvik::testing::StubSuite {
protected:
  void SetUp() override {
    StubSuite::SetUp();
    kit_.Reset();
  }

  // A text column, a number column with a rounded total and a plain number column; rows whose
  // names and sums all differ.
  void Table(const std::string& tableConfig = "{}", const std::string& nameConfig = "{}") {
    // Called after a Reset, since it adds the table, its three columns and seven rows to whatever
    // the kit holds.
    kit_.Table(tableConfig);
    kit_.Column(5001, "Наименование", "discription", 14976, nameConfig);
    kit_.Column(5002, "Сумма", "sum1", 14993, R"({"sumcolumn":true,"sumcolumnround":2})");
    kit_.Column(5003, "Число", "sum2", 14993);
    const char* names[] = {"'в'", "'а'", "'ж'", "'б'", "'е'", "'г'", "'д'"};
    // sum1 runs from 0.25 to 6.25, so its total is 21 + 7 * 0.25 = 22.75, the figure looked for on
    // each page. sum2 runs down from 10 to 4, and the names are out of order.
    for (int i = 0; i < 7; ++i)
      kit_.Row({{"discription", names[i]}, {"sum1", std::to_string(i) + ".25"}, {"sum2", std::to_string(10 - i)}});
  }

  // The table comes in by value: the engine works on this copy, which is then written out, and the
  // caller's request stays unchanged for the second run. Passing all as true asks for the whole
  // result.
  static Answer Ask(common::Table t, bool all) {
    V1Engine e(EngineV1Kit::kUser, TableOwner{EngineV1Kit::kDoc, EngineV1Kit::kTable, ""}, t, "",
               TableRequest{"main", {}});
    Answer a;
    auto st = e.Run(all);
    if (st) st = e.Fill(false);
    // Fill runs only after a successful Run, and either one's error ends up here.
    if (!st) return {"error: " + st.error().Message()};
    a.paged = e.Paged();
    a.resultRows = e.Ran() ? e.Result().Count : 0;
    if (auto written = common::AppendTable(a.json, t); !written) a.json = "unwritable";
    return a;
  }

  EngineV1Kit kit_{Db()};
};

struct PageCase {
  const char* name;
  int64_t page, perPage;
  const char* sortBy;
  bool desc;
  const char* filter;
  std::optional<std::pair<std::string, std::string>> columnFilter;
  int rows;  // rows the page shows
};

// The row counts follow from seven rows. Page 3 of three holds 7 - 6 = 1. The filter >5 leaves 10,
// 9, 8, 7 and 6, so its page 2 of two holds 2.
TEST_F(V1Paging, APageAskedAsAPageAnswersAsTheWholeResultCut) {
  Table();
  const PageCase cases[] = {
      {"first page, the default order", 1, 3, "", false, "", std::nullopt, 3},
      {"middle page", 2, 3, "", false, "", std::nullopt, 3},
      {"last page, cut short", 3, 3, "", false, "", std::nullopt, 1},
      {"past the end: the first page", 9, 3, "", false, "", std::nullopt, 3},
      {"one page holds every row", 1, 100, "", false, "", std::nullopt, 7},
      {"sorted by the sum, ascending", 2, 2, "5002", false, "", std::nullopt, 2},
      {"sorted by the plain number, descending", 3, 2, "5003", true, "", std::nullopt, 2},
      {"searched", 1, 2, "", false, "д", std::nullopt, 1},
      {"searched, nothing found", 2, 2, "", false, "щ", std::nullopt, 0},
      {"a number column's filter", 2, 2, "", false, "", std::make_pair("Число", ">5"), 2},
  };
  for (const auto& c : cases) {
    common::Table t;
    t.CurrentPage = c.page;
    t.PerPage = c.perPage;
    t.SortBy = c.sortBy;
    t.SortDesc = c.desc;
    t.Filter = c.filter;
    if (c.columnFilter) t.CustomFilter = common::TextMap{{c.columnFilter->first, c.columnFilter->second}};
    const auto whole = Ask(t, true);
    const auto page = Ask(t, false);
    EXPECT_FALSE(whole.paged) << c.name;
    EXPECT_TRUE(page.paged) << c.name;
    EXPECT_EQ(page.json, whole.json) << c.name;
    EXPECT_EQ(page.resultRows, c.rows) << c.name << ": only the page's rows come from the database";
    // A search or column filter changes which rows are summed, so the fixed total is expected only
    // without them.
    if (!*c.filter && !c.columnFilter) {
      EXPECT_NE(page.json.find("22.75"), std::string::npos) << c.name << ": the total of every row, on every page";
    }
  }
}

TEST_F(V1Paging, RowsThatDependOnEachOtherAreReadWhole) {
  struct Case {
    const char* name;
    std::string tableConfig, nameConfig;
  };
  const Case cases[] = {
      {"row spans", "{}", R"({"rowspan":{"part":"\"Наименование\"->>'value'","order":"\"Сумма\"->>'value'"}})"},
      {"a pseudo tree", R"({"pseudoTree":["5001"],"pseudoTreeMode":0})", "{}"},
  };
  for (const auto& c : cases) {
    // The fixture resets the kit once per test, so the second case has to clear the first case's
    // table itself.
    kit_.Reset();
    Table(c.tableConfig, c.nameConfig);
    common::Table t;
    t.CurrentPage = 2;
    t.PerPage = 2;
    const auto whole = Ask(t, true);
    const auto page = Ask(t, false);
    EXPECT_FALSE(page.paged) << c.name;
    EXPECT_EQ(page.json, whole.json) << c.name;
    // The page shows two rows, but at least all seven must have been read.
    EXPECT_GE(page.resultRows, 7) << c.name;
  }
}

TEST_F(V1Paging, OnlyWholeTableWindowsLetAPageBeCut) {
  Table();
  V1Build b;
  // Ordering by a constant makes all rows peers, so each one gets the full total and a page can be
  // cut. The capitals and the double space check that the window is still recognised.
  b.q.outer = {"\"Сумма\"", "sum(x) OVER  (order by 1) s"};
  b.q.ids = {"5001"};
  b.q.SetKey("Наименование", "5001");
  b.q.names = {"\"Наименование\""};
  common::Table t;
  auto whole = AssembleStatement(b, t, " 1 ", {});
  ASSERT_TRUE(whole);
  EXPECT_NE(whole->pagedSql.find(" limit :__page_limit offset :__page_offset"), std::string::npos) << whole->pagedSql;
  // These values depend on a row's place among the others, so no paged text may be offered. The
  // second one also has no space after "over".
  for (const char* window : {"row_number() over (order by \"Сумма\")", "lag(x) over(partition by y)"}) {
    b.q.outer = {"\"Сумма\"", window};
    auto running = AssembleStatement(b, t, " 1 ", {});
    ASSERT_TRUE(running);
    EXPECT_TRUE(running->pagedSql.empty()) << window;
  }
  b.q.outer = {"\"Сумма\"", "'takeover (x)' t"};
  auto word = AssembleStatement(b, t, " 1 ", {});
  ASSERT_TRUE(word);
  EXPECT_FALSE(word->pagedSql.empty()) << "\"over\" inside another word is no window";
  b.q.outer = {"\"Сумма\""};
  // The earlier calls passed " 1 " as the order; with it empty, limit and offset could return
  // different rows from one query to the next.
  auto unordered = AssembleStatement(b, t, "", {});
  ASSERT_TRUE(unordered);
  EXPECT_TRUE(unordered->pagedSql.empty()) << "without an order no page is defined apart from every row";
}

}  // namespace
}  // namespace tarvik::doc
