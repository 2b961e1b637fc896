// Hard-filter fragments run against a table of JSON cells ({"value"} and {"filter","value"}).

#include <gtest/gtest.h>

#include "internal/server/common/hard_filter.h"
#include "internal/server/dbpg/conn.h"
#include "tests/support/server_config.h"

namespace tarvik::common {
namespace {

using tarvik::testing::TestDatabase;

// Fills the table hf once for the suite; the tests only select from it, so the expected ids can be
// read off the inserted rows. Each test turns a filter into a fragment, runs it and compares the
// ids that come back.
class HardFilterSql : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    db_ = &tarvik::testing::SharedMainDatabase("common");
    db_->Exec(R"(create table hf (id int primary key, "T" jsonb, "A" jsonb, "B" jsonb, "N" jsonb, "TM" jsonb,
                                  "D" jsonb, "Сумма" jsonb, "a""b" jsonb, "F" jsonb))");
    // Rows 4 and 5 hold a matching text in opposite members, which tells reading "filter" first
    // from reading "value" first. The many null cells show which conditions treat a missing cell
    // as empty and which skip it.
    db_->Exec(R"(insert into hf values
      (1, '{"value":"x"}', '{"value":"O''Brien"}', '{"value":"O''Brien"}', '{"value":"1.5"}', '{"value":"09:00"}',
          '{"value":"15.01.2024"}', '{"value":"5"}', '{"value":"q"}', '{"value":"Да"}'),
      (2, '{"value":"abxc"}', '{"value":"a"}', '{"value":"b"}', '{"value":"1,50"}', '{"value":"10:30"}',
          '{"value":"2024-02-01"}', '{"value":"6"}', '{"value":"r"}', '{"value":"false"}'),
      (3, null, '{"value":"c"}', '{"value":"c"}', '{"value":"2"}', null,
          '{"value":"[b]20.01.2024[/b]"}', null, null, '{"value":null}'),
      (4, '{"filter":"ABYC","value":"zzz"}', null, null, null, null, null, null, null, '{"value":true}'),
      (5, '{"filter":"zzz","value":"abxc"}', null, null, null, null, null, null, null, null),
      (6, '{"value":"(xy"}', null, null, null, null, null, null, null, null),
      (7, '{"value":"ax:ap_pb"}', null, null, null, null, null, null, null, null))");
  }

  // The ids the fragment selects; extra values are bound beside the fragment's own.
  static std::vector<int64_t> Ids(HardFilter hf, const dbpg::ParamMap& extra = {}) {
    // The flag passed in is false, so a fragment with conditions brings its own " where ".
    auto r = GetHardFilter(hf, false, nullptr, true, {}, {});
    auto conn = dbpg::NewConnection({}, "main");
    if (!conn) throw std::runtime_error(conn.error().Message());
    conn->Add("select id from hf");
    conn->Add(r.fragment);
    conn->Add(" order by id");
    // The fragment holds only placeholder names such as :__hf1, so its values must be bound before
    // Exec.
    r.Bind(*conn);
    for (const auto& [k, v] : extra) conn->SetParam(k, v);
    // Thrown rather than returned, so that a failed statement cannot pass for one that selected no
    // rows.
    if (auto st = conn->Exec(dbpg::QueryType::Select); !st) throw std::runtime_error(st.error().Message());
    std::vector<int64_t> ids;
    for (int i = 1; i <= conn->Count; ++i) ids.push_back(conn->Vli64(i, 1));
    return ids;
  }

  static TestDatabase* db_;
};
TestDatabase* HardFilterSql::db_ = nullptr;

HardFilterItem Item(std::string word, std::string type, std::string value, bool comparer = false) {
  return HardFilterItem{std::move(word), std::move(type), std::move(value), comparer};
}

using IdList = std::vector<int64_t>;

TEST_F(HardFilterSql, ConditionsSelectTheirRows) {
  struct Case {
    const char* name;
    HardFilter hf;
    IdList ids;
  };
  // "ab*c" becomes the pattern %ab%c%: row 2 matches by its value and row 4 by its filter ABYC, as
  // ilike ignores case, while row 5 fails because its filter zzz hides the value abxc. The negated
  // patterns leave out row 3, whose null cell yields null and not true; "empty" and "no" turn null
  // into a definite answer first and so take such rows.
  const Case cases[] = {
      {"contains reads filter before value", {{"T", {Item("contains", "text", "ab*c")}}}, IdList{2, 4}},
      {"apostrophe", {{"A", {Item("equal", "text", "O'Brien")}}}, IdList{1}},
      {"number with a comma", {{"N", {Item("equal", "number", "1,5")}}}, IdList{1, 2}},
      {"number less", {{"N", {Item("less", "number", "2")}}}, IdList{1, 2}},
      {"time of digits", {{"TM", {Item("equal", "time", "9")}}}, IdList{1}},
      {"time greater", {{"TM", {Item("greater", "time", "9")}}}, IdList{2}},
      {"date range with mark-up", {{"D", {Item("range", "date", "01.01.2024 ~ 31.01.2024")}}}, IdList{1, 3}},
      {"date after", {{"D", {Item("after", "date", "31.01.2024")}}}, IdList{2}},
      {"sum caption key", {{"Сумма[br]∑[bs]100", {Item("equal", "text", "5")}}}, IdList{1}},
      {"quoted name", {{"a\"b", {Item("equal", "text", "r")}}}, IdList{2}},
      {"comparer", {{"A", {Item("equal", "text", "B", true)}}}, IdList{1, 3}},
      {"not-start-with a bracket", {{"T", {Item("not-start-with", "text", "(x")}}}, IdList{1, 2, 4, 5, 7}},
      {"not-end-with", {{"T", {Item("not-end-with", "text", "c")}}}, IdList{1, 5, 6, 7}},
      {"empty", {{"TM", {Item("empty", "time", "")}}}, IdList{3, 4, 5, 6, 7}},
      {"yes", {{"F", {Item("yes", "bool", "")}}}, IdList{1, 4}},
      {"no", {{"F", {Item("no", "bool", "")}}}, IdList{2, 3, 5, 6, 7}},
      {"two items joined by and", {{"T", {Item("equal", "text", "x"), Item("equal", "text", "(xy")}}}, IdList{}},
      {"two columns", {{"T", {Item("contains", "text", "x")}}, {"N", {Item("equal", "number", "1.5")}}}, IdList{1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(Ids(c.hf), c.ids) << c.name;
}

TEST_F(HardFilterSql, AValueNeverBreaksOutIntoTheStatement) {
  // Pasted, the value would be read again as the placeholder :ap_p and end the literal.
  const dbpg::ParamMap autonomous{{"ap_p", std::string(" or true or 1::text ilike ")}};
  // Row 7 is the only one whose text holds x:ap_p; a value that got out of its literal would bring
  // in other ids or fail the statement.
  EXPECT_EQ(Ids({{"T", {Item("contains", "text", "x:ap_p")}}}, autonomous), IdList{7});
  // The quotes stay inside the literal, so the whole text is compared with the cells and equals
  // none of them.
  EXPECT_EQ(Ids({{"T", {Item("equal", "text", "' or true or '")}}}), IdList{});
}

TEST_F(HardFilterSql, AValueThatIsNoDateFailsTheStatement) {
  // Building the fragment does not check the date text. The error comes from the database when the
  // statement runs, and Ids passes it on as an exception.
  EXPECT_THROW(Ids({{"D", {Item("equal", "date", "no date")}}}), std::runtime_error);
}

}  // namespace
}  // namespace tarvik::common
