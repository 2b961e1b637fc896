// Engine v1's cell questions asked together (one round trip a round) against the same page
// asked one by one, on the stub database: the same cells, a failing question in the middle
// giving its cell what a failure gives today and leaving the others as they are.
#include <gtest/gtest.h>

#include "internal/server/common/type_codes.h"
#include "internal/server/dbpg/registry.h"
#include "internal/server/doc/v1_fields.h"
#include "internal/server/doc/v1_rows.h"
#include "pkg/global/json.h"
#include "tests/internal/server/common/predicate_kit.h"
#include "tests/internal/server/doc/v1_fake_lookups.h"

namespace tarvik::doc {
namespace {

using tarvik::testing::BodySwap;
using tarvik::testing::BuildStatement;
using tarvik::testing::Column;
using tarvik::testing::FakeV1Lookups;

// The database's lookups, every question asked at once (what the rows asked before).
class OneByOne final : public V1Lookups {
public:
  // Keeps a reference and owns nothing, so the wrapped lookups must outlive this object. Each
  // override hands its single question straight on, so answers and failures come from the same
  // database code in both runs.
  explicit OneByOne(V1Lookups& in) : in_(in) {}
  std::string ColumnName(const common::ConfigParam& c, std::string_view d) override { return in_.ColumnName(c, d); }
  common::StateParam StateKDO(int64_t id) override { return in_.StateKDO(id); }
  global::Result<bool> Edit(const dbpg::SqlContext& c) override { return in_.Edit(c); }
  global::Expected<std::string> JoinText(std::string_view t) override { return in_.JoinText(t); }
  global::Expected<std::vector<DynamicFillRow>> ColumnDynamicFilling(std::string_view t, int64_t id) override {
    return in_.ColumnDynamicFilling(t, id);
  }
  global::Expected<std::string> NamedBody(std::string_view t) override { return in_.NamedBody(t); }
  global::Expected<std::optional<std::string>> FirstText(std::string_view t, const dbpg::ParamMap& p) override {
    return in_.FirstText(t, p);
  }
  global::Result<common::ConfigParam> ParamConfig(int64_t id) override { return in_.ParamConfig(id); }
  global::Expected<std::vector<DynamicColumnRow>> DynamicColumns() override { return in_.DynamicColumns(); }
  global::Expected<std::string> DynamicCaption(const std::string& s, const std::string& id) override {
    return in_.DynamicCaption(s, id);
  }
  global::Expected<std::vector<common::TypeASP>> ParamDoc() override { return in_.ParamDoc(); }
  bool Right(CellRight r, const dbpg::SqlContext& c) override { return in_.Right(r, c); }
  bool Decoration(const dbpg::SqlContext& c, std::string_view d, const boost::json::object& p) override {
    return in_.Decoration(c, d, p);
  }
  bool Check(const std::string& s, const dbpg::ParamMap& p) override { return in_.Check(s, p); }

private:
  V1Lookups& in_;
};

class V1PageRights : public tarvik::testing::StubSuite {};

// The edit text gives each outcome by row. Row 2 is plainly refused. Row 3 divides by 3 - 3 and
// fails. Row 1 computes 1 / (1 - 3), which is 0 in whole numbers and not null, so it is allowed,
// as are the rest.
TEST_F(V1PageRights, TogetherTheSameCellsAsOneByOne) {
  // Row 3's edit right fails as it runs (division by zero); each other question has an answer by
  // row.
  BodySwap edit(Db(), "doc GetEdit", "select case when :idrow = '2' then false else 1 / (:idrow::int - 3) is not null end");
  // Row 5 alone is hidden.
  BodySwap visible(Db(), "doc GetVisibleCell", "select :idrow <> '5'");
  BodySwap background(Db(), "doc GetBackgroundEdit", "select :idrow in ('1', '6')");
  // "and" binds tighter than "or", so c2 holds for each row but 4 and c1 for row 6 alone. Row 6
  // meets both conditions, and the check below expects k1, the class listed first.
  BodySwap decoration(Db(), "doc GetDecoration cells",
                      "select :decorationCondition = 'c2' and :idrow <> '4' or :decorationCondition = 'c1' and :idrow = '6'");
  // Two statements in one text: the extended protocol refuses it, so it goes the ordinary way.
  BodySwap struck(Db(), "doc GetTextDecorationLineThrough", "select 1; select :idrow = '2'");

  const std::vector<ColumnRow> columns = {
      Column("20000100", "Таблица", "", 0, "{}", "0"),
      Column("5001", "Наименование", "discription", common::kTypeText,
             R"({"visibleCell":[],"backgroundedit":{"proc":"p","color":"red"},)"
             R"("decoration":[{"condition":"c1","class":"k1"},{"condition":"c2","class":"k2"}],)"
             R"("text_decoration_line_through":[],"menu":[{"id":"m1","title":"A","view":"test_menu_yes"},{"id":"m2","title":"B","view":"test_menu_fail"}]})"),
      Column("5002", "Сумма", "sum1", common::kTypeNumber, "{}")};
  // The names line up with the values of each row below by position: the id, two cells already in
  // JSON form, and a last id_ value.
  const std::vector<std::string> names = {"id", "Наименование", "Сумма", "id_"};
  std::vector<dbpg::Row> rows;
  for (int i = 1; i <= 6; ++i)
    rows.push_back(dbpg::Row{{std::to_string(i), R"({"value":"r)" + std::to_string(i) + R"("})",
                              R"({"value":)" + std::to_string(i) + "}", "{x}"}});

  // Builds and converts the same page from scratch. The journal and the recorded calls are emptied
  // first, so the counts taken at the end belong to this run alone.
  auto page = [&](bool together) {
    Db().Exec("delete from sys_error");
    Db().ClearCalls();
    FakeV1Lookups fake;
    auto built = BuildStatement(columns, fake);
    // The table is moved out of the built statement; from here on only built.build is used.
    common::Table t = std::move(built.table);
    t.CurrentPage = 1;
    t.PerPage = 10;
    // The lookups are created on this connection, which has to stay open until the rows are
    // converted. Declaring it first makes it the last of the three to be destroyed.
    auto held = dbpg::NewConnection({}, "main");
    EXPECT_TRUE(held.ok());
    auto dbLookups = V1DbLookups(*held, built.build.ids);
    OneByOne alone(*dbLookups);
    // The cast brings both branches to the common base reference; without it the two different
    // types could not share one conditional expression.
    V1Lookups& db = together ? static_cast<V1Lookups&>(*dbLookups) : alone;
    auto result = ResultOf(names, rows);
    // The fields are built with the fake, so the database questions compared here are those asked
    // while rows are converted.
    auto fields = BuildFields(*result, built.build, t, fake);
    StartPage(t, result->Count());
    auto st = ConvertRows(*result, fields, built.build, false, t, db);
    EXPECT_TRUE(st);
    std::vector<std::string> cells;
    for (size_t i = 0; i < t.Rows.size(); ++i) cells.push_back(global::ToJson(t.Rows.Row(i)).value());
    // The two counts are appended as extra entries after the six rows, so the comparison loop
    // checks them along with the cells. The pattern matches journal entries that quote the
    // division in the edit text.
    cells.push_back("journal " + Db().Scalar("select count(*) from sys_error where body like '%1 / (%'"));
    cells.push_back("menu checks " + std::to_string(Db().Calls("test_menu_yes").size()) + " " +
                    std::to_string(Db().Calls("test_menu_fail").size()));
    return cells;
  };
  const auto oneByOne = page(false);
  const auto together = page(true);
  ASSERT_EQ(together.size(), oneByOne.size());
  for (size_t i = 0; i < together.size(); ++i) EXPECT_EQ(together[i], oneByOne[i]) << "row " << i + 1;
  // Six rows and two counts. Stopping here on any other size keeps the fixed indexes below in
  // range.
  ASSERT_EQ(together.size(), 8u);
  EXPECT_NE(together[2].find(R"("readonly":true)"), std::string::npos) << "a failed right is no right: " << together[2];
  EXPECT_NE(together[0].find(R"("readonly":false)"), std::string::npos) << together[0];
  EXPECT_NE(together[3].find(R"("readonly":false)"), std::string::npos) << "after the failure: " << together[3];
  // The second select decides: it is true for row 2, which stays unstruck, and false for row 1,
  // which is struck through.
  EXPECT_EQ(together[1].find(R"("text-decoration":"line-through")"), std::string::npos) << together[1];
  EXPECT_NE(together[0].find(R"("text-decoration":"line-through")"), std::string::npos) << together[0];
  EXPECT_NE(together[4].find(R"("type":"text","value":"")"), std::string::npos) << "hidden: " << together[4];
  EXPECT_NE(together[5].find(R"("class":"k1")"), std::string::npos) << together[5];
  // Row 3 has two data cells, the name and the sum, which accounts for two failures of the edit
  // right.
  EXPECT_EQ(together[6], "journal 2") << "each failing statement journalled once";
  // The menu belongs to the name column, and of the six rows one is hidden, which leaves five
  // checks.
  EXPECT_EQ(together[7], "menu checks 5 0") << "each shown cell's checks, once (a failing one records nothing)";
  EXPECT_NE(together[0].find(R"("menu":[{)"), std::string::npos) << together[0];
  // Removes the errors provoked on purpose, so they are not left in the journal for later tests.
  Db().Exec("delete from sys_error");
}

}  // namespace
}  // namespace tarvik::doc
