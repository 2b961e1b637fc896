// The texts of a selection list's conditions, order and statement: request values are bound,
// column names quoted, and the joiners, operators and marker orders placed as the list asks.

#include <gtest/gtest.h>

#include "internal/server/dbpg/fill.h"
#include "internal/server/doc/selection_conditions.h"
#include "internal/server/doc/selection_steps.h"

namespace tarvik::doc {
namespace {

// The condition text with its values filled in as the database gets them.
std::string Filled(const ListConditions& w) {
  // A failed fill is reported but does not stop the caller, which then compares whatever text was
  // produced.
  std::string out;
  EXPECT_TRUE(dbpg::FillParams(w.text, w.params, nullptr, out));
  return out;
}

// An empty search must add nothing, not even " where ". The apostrophe is single in the bound
// value and doubled only by the filling. The condition reads the array column id_, which
// SearchArrayText adds in ListStatement.
TEST(SelectionConditions, SearchIsBoundWithItsPattern) {
  ListConditions w;
  AddSearch(w, "");
  EXPECT_EQ(w.text, "");
  AddSearch(w, "ab*c'");
  EXPECT_EQ(Filled(w), " where  exists (select 1 from (select unnest (id_) t) d where d.t ilike '%ab%c''%')");
  EXPECT_EQ(ListSearchPattern("*x"), "%%x%");
}

TEST(SelectionConditions, ColumnFilters) {
  // An empty type means the column is unknown, and it is then compared as text.
  const ColumnTypeByName types = [](std::string_view name) -> std::string {
    if (name == "n") return "numeric";
    if (name == "d") return "date";
    if (name == "j") return "jsonb";
    return name == "t" ? "text" : "";
  };
  struct Case {
    const char* name;
    common::TextMap filter;
    std::string text;
  };
  // Operators count only for number and date columns; elsewhere ">5" is searched for literally.
  // Just ">" is read from ">=5", leaving "=5" as the operand. The empty test is matched in either
  // letter case, and a quote inside a column name is doubled so that the name stays one
  // identifier.
  const Case cases[] = {
      {"greater number", {{"n", ">100"}}, R"( where  "n"::numeric > ('100')::numeric )"},
      {"not equal", {{"n", "!=5"}}, R"( where  "n"::numeric != ('5')::numeric )"},
      {">= keeps =5", {{"n", ">=5"}}, R"( where  "n"::numeric > ('=5')::numeric )"},
      {"number without operator", {{"n", "5"}}, R"( where  "n"::text ilike '%5%' )"},
      {"date", {{"d", "<01.02.2026"}}, R"( where  pparam.to_date("d") < pparam.to_date('01.02.2026') )"},
      {"jsonb", {{"j", "a*b"}}, R"( where  coalesce("j"::jsonb->>'filter',"j"::jsonb->>'value') ilike '%a%b%' )"},
      {"text =5", {{"t", "=5"}}, R"( where  "t"::text ilike '%=5%' )"},
      {"unknown type", {{"u", ">5"}}, R"( where  "u"::text ilike '%>5%' )"},
      {"empty test", {{"t", "=ПУСТО"}}, R"( where  ("t"::text is null or "t"::text = '') )"},
      {"empty test jsonb",
       {{"j", "=пусто"}},
       R"( where  (coalesce("j"::jsonb->>'filter',"j"::jsonb->>'value') is null or )"
       R"(coalesce("j"::jsonb->>'filter',"j"::jsonb->>'value') = '') )"},
      {"a name that breaks out", {{"x\" or 1=1 --", "a'"}}, R"( where  "x"" or 1=1 --"::text ilike '%a''%' )"},
      {"two", {{"n", "<3"}, {"t", "b"}}, R"( where  "n"::numeric < ('3')::numeric  and  "t"::text ilike '%b%' )"},
  };
  // Conditions accumulate in the object: the first one writes " where " and later ones " and ".
  // Each case therefore needs a fresh one.
  for (const auto& k : cases) {
    ListConditions w;
    AddColumnFilters(w, k.filter, types, types);
    EXPECT_EQ(Filled(w), k.text) << k.name;
  }
  // Without a type lookup (no source title) every column is text.
  ListConditions w;
  AddColumnFilters(w, {{"n", ">1"}}, {}, types);
  EXPECT_EQ(Filled(w), R"( where  "n"::text ilike '%>1%' )");
}

TEST(SelectionConditions, Order) {
  // The lookup counts result columns from 1 with the row id first, so "c2" asks for position 3.
  const ColumnAt at = [](int64_t n) -> TypedColumn {
    if (n == 3) return {"numeric", "Сумма"};
    if (n == 4) return {"date", "День"};
    if (n == 5) return {"jsonb", "j"};
    return {"text", "x"};
  };
  // "fs" puts the marker's own order before the chosen column and "ls" puts it after. The cases
  // hold references to these three, so they must outlive the table.
  const dbpg::QuerySort none, fs{"fs", "\"a\" desc"}, ls{"ls", "\"a\""};
  struct Case {
    const char* name;
    std::string sortBy;
    bool desc;
    const dbpg::QuerySort& sort;
    std::string order;
  };
  // A typed column sorts by an expression on its quoted name, a text column by its position. After
  // an "fs" order even the numeric column goes by position. A key without a number falls back to
  // position 1.
  const Case cases[] = {
      {"number", "c2", true, none, R"( "Сумма"::numeric  desc )"},
      {"date", "c3", false, none, R"( pparam.to_date(coalesce("День"->>'sort', "День"->>'value'))  asc )"},
      {"jsonb", "c4", false, none,
       R"(case when "j"::jsonb?'sort' then "j"::jsonb->'sort' else "j"::jsonb->'value' end asc )"},
      {"text by position", "c1", false, none, "2 asc "},
      {"fs first", "c2", false, fs, "\"a\" desc,3 asc "},
      {"ls after", "c2", true, ls, R"( "Сумма"::numeric  desc ,"a")"},
      {"marker alone", "", false, ls, "\"a\""},
      {"nothing", "", true, none, ""},
      {"no number", "cx", false, none, "1 asc "},
  };
  for (const auto& k : cases) EXPECT_EQ(ListOrder(k.sortBy, k.desc, k.sort, at), k.order) << k.name;
  EXPECT_EQ(ListOrder("c2", false, none, {}), "3 asc ");
}

// The condition sits one level outside the select that adds id_, since a where clause cannot use
// an alias of its own select. The outermost select then leaves id_ out of the result. The last
// argument adds " limit 0", which yields columns without rows.
TEST(SelectionSteps, Statement) {
  EXPECT_EQ(ListStatement("*", "", "select 1 id", "", "", false),
            "select * from (select * from (select * from (select 1 id ) d ) d ) d ");
  EXPECT_EQ(ListStatement("id, \"a\"", SearchArrayText("\"a\"::text"), "src", " where x", "2 asc ", true),
            "select id, \"a\" from (select * from (select *,ARRAY[\"a\"::text] id_ from (src ) d ) d  where x) d  "
            "order by 2 asc  limit 0");
}

// Rows count from 0, so page 3 of 20 is rows 40 to 59. Rows 0 to 19 are kept as well, because
// CountAndPage falls back to page 1 when the wanted page is empty: with 40 rows, page 3 would
// start at row 40. The first flag keeps every row.
TEST(SelectionSteps, PagesKeptAndCounted) {
  const RowsWanted page3{false, 3, 20};
  EXPECT_TRUE(page3.Keeps(0));
  EXPECT_TRUE(page3.Keeps(19));
  EXPECT_FALSE(page3.Keeps(20));
  EXPECT_TRUE(page3.Keeps(40));
  EXPECT_FALSE(page3.Keeps(60));
  EXPECT_TRUE((RowsWanted{true, 1, 1}.Keeps(500)));
  common::SelectionList list;
  list.CurrentPage = 3;
  list.PerPage = 20;
  CountAndPage(list, 40);
  EXPECT_EQ(list.CurrentPage, 1);
  list.CurrentPage = 0;
  CountAndPage(list, 40);
  EXPECT_EQ(list.CurrentPage, 0);
  list.CurrentPage = 1;
  CountAndPage(list, 0);
  EXPECT_EQ(list.CurrentPage, 1);
  EXPECT_EQ(list.TotalRows, 0);
}

// Doubles are written with 16 decimals, the form that sums take in column labels. Booleans and
// nulls become empty text.
TEST(SelectionSteps, CellTexts) {
  EXPECT_EQ(ListCellText(dbpg::Cell(int64_t{7})), "7");
  EXPECT_EQ(ListCellText(dbpg::Cell(1.5)), "1.5000000000000000");
  EXPECT_EQ(ListCellText(dbpg::Cell(true)), "");
  EXPECT_EQ(ListCellText(dbpg::Cell()), "");
  EXPECT_EQ(ListCellText(dbpg::Cell(std::string("a"))), "a");
}

}  // namespace
}  // namespace tarvik::doc
