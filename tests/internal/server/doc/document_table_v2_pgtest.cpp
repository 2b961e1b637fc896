// POST /documents/:idDoc/tables/:idTable for tables of engine v2 through both route tables: the
// answer, a database message for the user, and failures answered as the table's load error.

#include <gtest/gtest.h>

#include "tests/internal/server/api/v2/workspace_kit.h"
#include "tests/internal/server/doc/engine_v1_kit.h"

namespace tarvik::testing {
namespace {

using K = EngineV1Kit;

class DocumentTableV2 : public WorkspaceTest {
protected:
  void SetUp() override {
    OpenWorkspace("document_table_v2", 4);
    kit_ = std::make_unique<EngineV1Kit>(*db_);
    kit_->Reset();
    kit_->Table(R"({"versionTable":2})", 20000200);
    kit_->Column(6002, "Описание", "discription", 14976, "{}", "1", 20000200);
    for (const char* name : {"'а'", "'б'", "'в'"}) kit_->Row({{"discription", name}}, K::kDoc, 20000200);
  }
  Reply Post(const std::string& version = "/api/v2", const std::string& body = R"({"currentPage":1,"perPage":2})") {
    return As("POST", version + "/documents/" + K::kDoc + "/tables/20000200", body);
  }
  std::unique_ptr<EngineV1Kit> kit_;
};

TEST_F(DocumentTableV2, AnswersAPageOrTheLoadError) {
  for (const auto& version : kBothVersions) {
    auto r = Post(version);
    ASSERT_EQ(r.Code(), 0) << r.raw;
    const auto& t = r.Result().as_object();
    EXPECT_EQ(t.at("versionTable"), 2) << version;
    EXPECT_EQ(t.at("totalRows"), 3) << version;
    EXPECT_EQ(t.at("items").as_array().size(), 2u) << version;
    EXPECT_EQ(t.at("fields").at(0).at("idprmt"), "6002") << version;
    EXPECT_EQ(t.at("items").at(0).at("c1").at("value"), "а") << version;
  }
  EXPECT_EQ(LastArg("pglobal.get_pseudotreev2", "perpage"), "2");

  // Failures: a database message for the user is answered as it stands, anything else as the
  // table's load error.
  db_->ScriptRaise("pglobal.get_pseudotreev2", "Нет доступа");
  auto denied = Post();
  EXPECT_EQ(denied.Code(), 4000) << denied.raw;
  EXPECT_EQ(denied.Msg(), "Нет доступа");
  db_->ClearScripts();
  db_->ScriptRaise("pglobal.get_pseudotreev2", "внутренняя ошибка", "XX000");
  auto raised = Post();
  EXPECT_EQ(raised.Code(), 4000);
  EXPECT_EQ(raised.Msg(), "Ошибка при загрузке таблицы");
  EXPECT_EQ(raised.raw.find("внутренняя"), std::string::npos);
  db_->ClearScripts();
  for (const char* title : {"set doc_table_row_dependent", "clear doc_table_row_dependent"}) {
    db_->Exec("update sys_sql_core set name = name || ' (убран)' where name = $1", {title});
    auto r = Post();
    EXPECT_EQ(r.Code(), 4000) << title;
    EXPECT_EQ(r.Msg(), "Ошибка при загрузке таблицы") << title;
    db_->Exec("update sys_sql_core set name = $1 where name = $1 || ' (убран)'", {title});
  }
  db_->ScriptRaise("pglobal.multi_level_header_4", "нет заголовка", "XX000");
  auto header = Post();
  EXPECT_EQ(header.Msg(), "Ошибка при загрузке таблицы");
}

// The engine appends its fields, rows and header to what the request carried in them; the
// header statement is asked about the engine's own columns only.
TEST_F(DocumentTableV2, AppendsToWhatTheRequestCarried) {
  const std::string carried =
      R"({"currentPage":1,"perPage":2,"fields":[{"key":"c9","caption":"Из запроса","collapsable":false,)"
      R"("label":"Из запроса","visible":true}],"items":[{"id":{"value":"r0"},"c9":{"value":"x"}}],)"
      R"("buttonAddMenu":[{"title":"Добавить"}],"rowMenu":[{"title":"Строка","id":"m1"}],)"
      R"("composition":[[{"caption":"Группа","colspan":2}]]})";
  for (const auto& version : kBothVersions) {
    auto r = Post(version, carried);
    ASSERT_EQ(r.Code(), 0) << r.raw;
    const auto& t = r.Result().as_object();
    const auto& fields = t.at("fields").as_array();
    ASSERT_EQ(fields.size(), 2u) << version;
    EXPECT_EQ(fields[0].at("caption"), "Из запроса") << version;
    EXPECT_EQ(fields[1].at("idprmt"), "6002") << version;
    const auto& items = t.at("items").as_array();
    ASSERT_EQ(items.size(), 3u) << version;
    EXPECT_EQ(Json(items[0]), R"({"c9":{"value":"x"},"id":{"value":"r0"}})") << version;
    EXPECT_EQ(items[1].at("c1").at("value"), "а") << version;
    EXPECT_EQ(Json(t.at("buttonAddMenu")), R"([{"title":"Добавить"}])") << version;
    EXPECT_EQ(Json(t.at("rowMenu")), R"([{"title":"Строка","id":"m1"}])") << version;
    // The header function answers nothing that decodes: the request's header rows stay.
    const auto& composition = t.at("composition").as_array();
    ASSERT_EQ(composition.size(), 2u) << version;
    EXPECT_EQ(Json(composition[0]), R"([{"caption":"Группа","colspan":2}])") << version;
    EXPECT_EQ(Json(composition[1]), Json(t.at("fields"))) << version;
    EXPECT_EQ(LastArg("pglobal.multi_level_header_4", "jscolumn"), R"(["6002"])") << version;
  }
  // A header that decodes replaces the request's rows; a body without any of them answers the
  // engine's alone.
  db_->ScriptResult("pglobal.multi_level_header_4", R"([[{"caption":"База"}]])");
  auto r = Post("/api/v2", carried);
  ASSERT_EQ(r.Code(), 0) << r.raw;
  EXPECT_EQ(Json(r.Result().at("composition").at(0)), R"([{"caption":"База"}])");
  auto plain = Post();
  ASSERT_EQ(plain.Code(), 0) << plain.raw;
  EXPECT_EQ(plain.Result().at("fields").as_array().size(), 1u);
  EXPECT_EQ(plain.Result().at("items").as_array().size(), 2u);
  EXPECT_FALSE(plain.Result().as_object().contains("buttonAddMenu"));
  EXPECT_EQ(Post("/api/v2", R"({"items":[1]})").Code(), 4006);
}

}  // namespace
}  // namespace tarvik::testing
