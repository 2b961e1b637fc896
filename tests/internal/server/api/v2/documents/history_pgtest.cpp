// The opened-document history through both route tables: one line per document with its latest
// opening, the caller's own openings of documents they may see, paging and the searches.

#include <gtest/gtest.h>

#include "internal/server/api/v2/documents/history.h"
#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// Six documents and eight openings by two users are stored, then pages and searches are posted and
// the listed ids are compared as letters, together with the total. For the calling user only A to
// D may appear: E is denied and F was opened by someone else. The last test calls the search-text
// and offset functions directly and needs no database.
constexpr const char* kA = "415e0000-0000-4000-8000-0000000000a1";  // opened twice
constexpr const char* kB = "415e0000-0000-4000-8000-0000000000b1";  // СТЗАК prefix code
constexpr const char* kC = "415e0000-0000-4000-8000-0000000000c1";  // ЗПР prefix code
constexpr const char* kD = "415e0000-0000-4000-8000-0000000000d1";  // no code, no name
constexpr const char* kE = "415e0000-0000-4000-8000-0000000000e1";  // denied
constexpr const char* kF = "415e0000-0000-4000-8000-0000000000f1";  // opened by another user only

class History : public WorkspaceTest {
protected:
  void SetUp() override {
    OpenWorkspace("history");
    // Created before the inserts, because its id is bound as the second user of the openings.
    other_ = kit_->Employee("Иванова Анна", "ivanova", "p");
    db_->Exec(R"(insert into object (id_obj, id_cls, code, code_cond, name) values
      ($1, 1, 'Д-1', null, 'Договор поставки'),
      ($2, 1, 'СТЗАК-7', 'Заказ 12/А', 'Заказ'),
      ($3, 1, 'ЗПР-3', 'Запрос 55', null),
      ($4, 1, null, null, null),
      ($5, 1, 'Д-2', 'Скрытый', 'Скрытый'),
      ($6, 1, 'Д-3', 'Чужой', 'Чужой'))",
              {kA, kB, kC, kD, kE, kF});
    // Openings, oldest first: A twice (latest 12:00:05), B, C, D, E; another user's F and A.
    db_->Exec(R"(insert into document_open_history (id_obj, id_pers, dt) values
      ($1, $7, '2024-03-01 09:00:00+03'), ($2, $7, '2024-03-02 10:00:00+03'), ($3, $7, '2024-03-03 11:00:00+03'),
      ($4, $7, '2024-03-04 11:30:00+03'), ($5, $7, '2024-03-04 11:45:00+03'), ($1, $7, '2024-03-05 12:00:05+03'),
      ($6, $8, '2024-03-06 09:00:00+03'), ($1, $8, '2024-03-07 09:00:00+03'))",
              {kA, kB, kC, kD, kE, kF, user_, other_});
    // E is the caller's second-newest opening, so if the denial were ignored it would stand
    // between A and D and the total would be 5.
    db_->Exec("insert into test_denied_objects values ($1)", {kE});
  }
  Reply Post(const std::string& body, const std::string& base = "/api/v2") {
    return As("POST", base + "/documents/history", body);
  }
  // The ids of the items, as letters.
  static std::string Ids(const Reply& r) {
    std::string out;
    // A result without items gives "", the same as an empty page; the tests tell the two apart by
    // total.
    const auto* items = r.Result().as_object().if_contains("items");
    if (!items) return out;
    for (const auto& item : items->as_array()) {
      const std::string id(item.at("id").as_string());
      // E and F are in the table so that a document that must stay hidden shows up as a letter in
      // a failure. An id outside the six adds nothing.
      for (const auto& [letter, doc] : {std::pair{"A", kA}, {"B", kB}, {"C", kC}, {"D", kD}, {"E", kE}, {"F", kF}})
        if (id == doc) out += letter;
    }
    return out;
  }
  std::string other_;
};

TEST_F(History, OneLinePerDocumentNewestFirst) {
  for (const auto& base : kBothVersions) {
    // The posted total of 99 is replaced by the counted 4. A carries the caller's own latest
    // opening of 5 March, not the other user's of 7 March, and the null code and name of D come
    // back as empty strings.
    auto r = Post(R"({"page":1,"perPage":2,"total":99})", base);
    ASSERT_EQ(r.Code(), 0) << Json(r.body);
    EXPECT_EQ(Json(r.Result()), std::string(R"({"page":1,"perPage":2,"total":4,"items":[{"id":")") + kA +
                                    R"(","code":"Д-1","title":"Договор поставки","dt":"05.03.2024 — 12:00:05"},{"id":")" +
                                    kD + R"(","code":"","title":"","dt":"04.03.2024 — 11:30:00"}]})");
  }
  EXPECT_EQ(Ids(Post(R"({"page":2,"perPage":2})")), "CB");
  EXPECT_EQ(Ids(Post(R"({"page":3,"perPage":2})")), "");
  struct Case {
    const char* body;
    const char* ids;
    const char* total;  // "-" when the answer has none
  };
  // perPage 0 lists nothing and returns the posted total, and a page below 1 is read as the first.
  // A blank search still filters: D, with neither code nor name, drops out. A star matches any run
  // of characters and case is ignored, so "д*пост" finds "Договор поставки". B and C are also
  // found by their code prefix joined to the number in code_cond, with or without a separator:
  // "СТЗАК.12" and "стзак12" both lead to "Заказ 12/А".
  const Case cases[] = {
      {R"({"page":1,"perPage":0,"total":7})", "", "7"},
      {R"({"page":0,"perPage":10})", "ADCB", "4"},
      {R"({"page":-3,"perPage":1})", "A", "4"},
      {R"({"page":1,"perPage":10,"search":"  "})", "ACB", "3"},
      {R"({"page":1,"perPage":10,"search":"д*пост"})", "A", "1"},
      {R"({"page":1,"perPage":10,"search":"д-1"})", "A", "1"},
      {R"({"page":1,"perPage":10,"search":"СТЗАК.12"})", "B", "1"},
      {R"({"page":1,"perPage":10,"search":"стзак12"})", "B", "1"},
      {R"({"page":1,"perPage":10,"search":"ЗПР/55"})", "C", "1"},
      {R"({"page":1,"perPage":10,"search":"нет такого"})", "", "-"},
      {R"({"page":1,"perPage":10,"search":"' or 1=1 --"})", "", "-"},
      {R"({"page":1,"perPage":10,"search":"Скрытый"})", "", "-"},
  };
  for (const auto& c : cases) {
    auto r = Post(c.body);
    ASSERT_EQ(r.Code(), 0) << c.body << " " << Json(r.body);
    EXPECT_EQ(Ids(r), c.ids) << c.body;
    const auto* total = r.Result().as_object().if_contains("total");
    // A search that finds nothing leaves total out altogether, and "-" keeps that apart from a
    // total of 0.
    EXPECT_EQ(total ? Json(*total) : "-", c.total) << c.body;
  }
  // The search is echoed with its outer spaces.
  EXPECT_EQ(Post(R"({"page":1,"perPage":10,"search":" x "})").Result().at("search"), " x ");
  // Access is asked once per document, not per opening (E is denied before the stub is asked).
  db_->ClearCalls();
  ASSERT_EQ(Post(R"({"page":1,"perPage":10})").Code(), 0);
  // The caller has five openings of A to D, A being opened twice, yet only four questions are
  // asked.
  EXPECT_EQ(db_->Calls("pobj.is_access_class").size(), 4u);
  EXPECT_EQ(LastArg("pobj.is_access_class", "userid"), user_);
}

TEST_F(History, Failures) {
  for (const char* body : {"[1]", R"({"page":"1"})", R"({"perPage":1.5})", ""}) {
    auto r = Post(body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_EQ(r.Code(), 4006) << body;
    EXPECT_EQ(r.Errors().size(), 1u) << body;
  }
  // An error in the access check fails the whole request instead of leaving the document out.
  db_->ScriptRaise("pobj.is_access_class", "сбой", "42000");
  auto failed = Post(R"({"page":1,"perPage":10})");
  EXPECT_EQ(failed.Code(), 4002);
  EXPECT_EQ(failed.Errors().size(), 1u);
}

TEST(HistoryText, SearchAndOffset) {
  EXPECT_EQ(api::documents::HistorySearchText("  a*b*\t"), "a%b%");
  EXPECT_EQ(api::documents::HistorySearchText(" "), "");
  // The offset is (page - 1) * perPage, here 2 * 10. Pages below 1 start at 0, and a product too
  // large for 64 bits stops at INT64_MAX instead of wrapping.
  EXPECT_EQ(api::documents::HistoryOffset(3, 10), 20);
  EXPECT_EQ(api::documents::HistoryOffset(0, 10), 0);
  EXPECT_EQ(api::documents::HistoryOffset(-1, 10), 0);
  EXPECT_EQ(api::documents::HistoryOffset(INT64_MAX, INT64_MAX), INT64_MAX);
}

}  // namespace
}  // namespace tarvik::testing
