// The document card through both route tables with the real middlewares: the frame, sections,
// the whole document, the two fixed links, the header rows' rights, the failures and requests
// side by side on a small pool.

#include <gtest/gtest.h>

#include <thread>

#include "internal/server/dbpg/registry.h"
#include "internal/server/doc/card.h"
#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

constexpr const char* kDoc = "d0c00000-0000-4000-8000-00000000c001";
constexpr const char* kOrg = "d0c00000-0000-4000-8000-00000000c0a1";
constexpr const char* kLinked = "d0c00000-0000-4000-8000-00000000c0b1";
// Its row has kDoc as id_obj_own and 801 as id_cls_own, and it belongs to class 802, which shares
// the structure of 801.
constexpr const char* kOwned = "d0c00000-0000-4000-8000-00000000c002";      // of an owner class
constexpr const char* kExecution = "d0c00000-0000-4000-8000-00000000c003";  // an execution document
constexpr const char* kStage = "d0c00000-0000-4000-8000-00000000c0e1";

// The structure that the expected texts below are derived from: one top row with 8101, 8102 and
// the component "0", two sections s1 and s2 with one component each, and one navigation entry of
// its own.
constexpr const char* kStructure = R"({"rows":[{"components":[{"type":"text","id":"8101","label":"Номер"},
  {"type":"link","id":"8102"},{"type":"text","id":"0"}]}],
  "components":[{"link":"s1","title":"Основное","rows":[{"components":[{"type":"number","id":"8103"}]}]},
    {"link":"s2","title":"Прочее","rows":[{"components":[{"type":"bool","id":"8104"}]}]}],
  "navs":[{"link":"help","title":"Справка"}]})";

// Holds one complete card in the database: classes, objects, parameters, values and the scripted
// title and menu. The tests then change single parts of it. A frame request names only the
// document, while a section request adds /links/ and a name.
class Card : public WorkspaceTest {
protected:
  void SetUp() override { Start(4); }
  // Apart from SetUp so that a derived fixture can build the same data on a pool of another size.
  void Start(int maxConns) {
    OpenWorkspace("card", maxConns);
    db_->Exec(R"(insert into classification (id_cls, name, struct, card_type, icon_class, help)
      values (801, 'Договор', $1, 'document', 'mdi-file', 'Справка по договору'),
             (802, 'Строка', $1, 'document', '', ''))", {kStructure});
    // kLinked is the only row with act 2, and kExecution the only one with execution true. kDoc
    // has both a code and a day_doc, from which the expected header is made.
    db_->Exec(R"(insert into object (id_obj, id_cls, act, code, code_cond, name, id_grown, id_obj_own, id_cls_own,
        execution, day_doc, id_stage) values
      ($1, 801, 1, 'Д-1', 'Договор Д-1', 'Договор поставки', $2, $3, null, false, '2024-03-05', $6),
      ($2, 900, 1, 'ОРГ', 'ООО Ромашка', 'Ромашка', null, null, null, false, null, null),
      ($3, 901, 2, 'Л-1', 'Связанный', 'Связанный объект', null, null, null, false, null, null),
      ($4, 802, 1, 'С-1', '', 'Строка', $2, $1, 801, false, null, $6),
      ($5, 801, 1, 'И-1', '', 'Исполнение', $2, $3, null, true, null, $6))",
              {kDoc, kOrg, kLinked, kOwned, kExecution, kStage});
    // 8104 has no configuration at all, a case that the test of the header rows' rights relies on.
    db_->Exec(R"(insert into parameter (id_prmt, id_dct_type, bind, config, tbl_prmt, attr_prmt, name) values
      (8101, 14976, 0, '{"visible":true}', 'op_text', 'vl', 'Номер'),
      (8102, 14997, 0, '{"visible":true}', 'object', 'id_obj_own', 'Связь'),
      (8103, 14993, 0, '{"visible":true}', 'op_num', 'vl', 'Сумма'),
      (8104, 1500027, 0, null, 'op_bool', 'vl', 'Флаг'))");
    // ord fixes the order in which the header parameters are worked through, so 8104 is the last
    // one for class 801.
    db_->Exec(R"(insert into class_parameter (id_cls, id_prmt, ord, visible) values
      (801, 8101, 1, true), (801, 8102, 2, true), (801, 8103, 3, true), (801, 8104, 4, true),
      (802, 8101, 1, true))");
    db_->Exec("insert into op_text values ($1, 8101, 'Д-1/2024')", {kDoc});
    db_->Exec("insert into op_num values ($1, 8103, 1250.5)", {kDoc});
    db_->Exec("insert into op_bool values ($1, 8104, true)", {kDoc});
    // The title becomes the heading of the card's menu and the single stage below becomes its only
    // item; kMenu is the result of both.
    db_->ScriptResult("document title", R"("Черновик")");
    db_->ScriptResult("object_documentmanagement",
                      R"([{"idetap":"s2","name":"На согласование","direction":"forward","pos":10}])");
  }
  Reply Get(const std::string& path, const std::string& base = "/api/v2") { return As("GET", base + "/documents/" + path); }
public:
  // Public, like Core, because the lambdas in kFailures are not members and reach the fixture only
  // through a Card&.
  TestDatabase& Db() { return *db_; }
  // Replaces the body of a named text of the system's own table.
  void Core(const std::string& title, const std::string& body) {
    // A title that is not in the table updates no row and raises nothing, so a misspelt name would
    // leave the card as it was.
    db_->Exec("update sys_sql_core set body = $2 where name = $1", {title, body});
  }
protected:
  // One row is written for each opened frame; requests for a link write none. The tests use this
  // count to tell the two apart.
  std::string OpenedRows() { return db_->Scalar("select count(*)::text from document_open_history"); }
  static std::string Text(const boost::json::value& v) { return Json(v); }
};

// Made from the scripts in Start: idetap is answered as id and name as title, while pos is left
// out.
const std::string kMenu =
    R"([{"items":[{"id":"s2","title":"На согласование","direction":"forward"}],"title":"Черновик","type":"state"}])";

// The frame lists the top row with each component invisible and without a value. The header joins
// the code with the day, so Д-1 and 2024-03-05 give "Д-1 от 05.03.2024". Sections appear only as
// navigation entries, between the structure's own entry and the two fixed ones.
TEST_F(Card, TheFrameWithoutValues) {
  for (const auto& base : kBothVersions) {
    auto r = Get(kDoc, base);
    ASSERT_EQ(r.Code(), 0) << base << " " << Json(r.body);
    EXPECT_EQ(Text(r.Result()),
              R"({"rows":[{"components":[{"type":"text","id":"8101","visible":false,"label":"Номер"},)"
              R"({"type":"link","id":"8102","visible":false},{"type":"text","id":"0","visible":false}]}],)"
              R"("type":"document","title":"Договор поставки","header":"Д-1 от 05.03.2024",)"
              R"("headerIcon":{"class":"mdi-file"},"navs":[{"link":"help","title":"Справка"},{"link":"s1","title":"Основное"},)"
              R"({"link":"s2","title":"Прочее"},{"link":"document_flow","title":"Документооборот"},)"
              R"({"link":"related_documents","title":"Связанные"}],"menu":)" +
                  kMenu + R"(,"help":"Справка по договору"})")
        << base;
  }
  // One opening for each of the two versions. Both rows hold the same document and user, so the
  // query below may take either.
  EXPECT_EQ(OpenedRows(), "2");
  EXPECT_EQ(db_->Scalar("select id_obj::text || ' ' || id_pers::text from document_open_history limit 1"),
            std::string(kDoc) + " " + user_);
  EXPECT_TRUE(db_->Calls("значение шапочных параметров по умолчанию").empty());
}

TEST_F(Card, ASectionWithItsValues) {
  auto r = Get(std::string(kDoc) + "/links/s1");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  const auto& card = r.Result().as_object();
  // The section's rows take the place of the top rows, now visible and with the stored 1250.5 as
  // text.
  EXPECT_EQ(Text(card.at("rows")), R"([{"components":[{"type":"number","id":"8103","visible":true,"value":"1250.5"}]}])");
  EXPECT_FALSE(card.contains("menu"));
  EXPECT_FALSE(card.contains("components"));
  // One entry of the structure, two sections and the two fixed links.
  EXPECT_EQ(card.at("navs").as_array().size(), 5u);
  EXPECT_EQ(OpenedRows(), "0");
  // Every header parameter got its default value stored.
  EXPECT_EQ(db_->Calls("значение шапочных параметров по умолчанию").size(), 4u);
  EXPECT_EQ(LastArg("значение шапочных параметров по умолчанию", "idobj"), kDoc);
  // The last call is for the highest ord. The defaults cover all four parameters of the class,
  // although this section shows only 8103.
  EXPECT_EQ(LastArg("значение шапочных параметров по умолчанию", "idprmt"), "8104");
  EXPECT_EQ(LastArg("значение шапочных параметров по умолчанию", "userId"), user_);
  EXPECT_EQ(LastArg("значение шапочных параметров по умолчанию", "id_grown"), kOrg);
  EXPECT_EQ(LastArg("getheaderparametersclass", "id_grown"), kOrg);
  EXPECT_EQ(LastArg("getheaderparametersclass", "userid"), user_);
}

// An unknown link is no error: the rows of the card itself come back, filled with values.
TEST_F(Card, ALinkThatNamesNoSectionFillsTheTopRows) {
  auto r = Get(std::string(kDoc) + "/links/nosuch");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  const auto& card = r.Result().as_object();
  // The link shows the code of the linked object and carries its id in value_id. The component "0"
  // shows code_cond of kOrg, "ООО Ромашка", and not its name, "Ромашка".
  EXPECT_EQ(Text(card.at("rows")),
            std::string(R"([{"components":[{"type":"text","id":"8101","visible":true,"label":"Номер","value":"Д-1/2024"},)") +
                R"({"type":"link","id":"8102","visible":true,"access":true,"value":"Л-1","value_id":")" + kLinked +
                R"(","style":{"textDecoration":"line-through"}},{"type":"text","id":"0","visible":true,"readonly":true,)" +
                R"("value":"ООО Ромашка"}]}])");
  EXPECT_FALSE(card.contains("menu"));
  EXPECT_FALSE(card.contains("components"));
}

TEST_F(Card, TheWholeDocument) {
  auto r = Get(std::string(kDoc) + "/links/all_document", "/api/v3");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  const auto& card = r.Result().as_object();
  EXPECT_EQ(card.at("components").as_array().size(), 2u);
  // The sections are included but not filled: 8103 stays invisible and without a value here, while
  // the top row below has its values.
  EXPECT_EQ(Text(card.at("components").at(0).at("rows")), R"([{"components":[{"type":"number","id":"8103","visible":false}]}])");
  EXPECT_EQ(Text(card.at("menu")), kMenu);
  const auto& rows = card.at("rows").as_array();
  // The structure's single top row, then the timeline and the table of related documents.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(Text(rows[0].at("components").at(0)),
            R"({"type":"text","id":"8101","visible":true,"label":"Номер","value":"Д-1/2024"})");
  EXPECT_EQ(Text(rows[1]), R"({"components":[{"type":"timeline","id":"document_flow_timeline","visible":true,"width":4}]})");
  EXPECT_EQ(Text(rows[2]),
            R"({"components":[{"type":"table","id":"related_documents","mode":-1,"title":"Связанные документы","visible":true}]})");
}

TEST_F(Card, TheDocumentFlowAndRelatedDocumentsLinks) {
  auto flow = Get(std::string(kDoc) + "/links/document_flow");
  ASSERT_EQ(flow.Code(), 0) << Json(flow.body);
  const auto& rows = flow.Result().at("rows").as_array();
  // The structure's own row stays unfilled, as the next check shows, and the timeline is appended
  // after it.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Text(rows[0].at("components").at(0)), R"({"type":"text","id":"8101","visible":false,"label":"Номер"})");
  EXPECT_EQ(rows[1].at("components").at(0).at("type"), "timeline");
  EXPECT_FALSE(flow.Result().as_object().contains("menu"));
  auto related = Get(std::string(kDoc) + "/links/related_documents");
  ASSERT_EQ(related.Code(), 0);
  EXPECT_EQ(related.Result().at("rows").as_array().back().at("components").at(0).at("id"), "related_documents");
  EXPECT_TRUE(db_->Calls("значение шапочных параметров по умолчанию").empty());
  // A document of an owner class gets neither.
  for (const char* link : {"document_flow", "related_documents", "all_document"}) {
    // One row means that only the structure's own is left, with neither fixed row appended. The
    // links are still answered with code 0.
    auto r = Get(std::string(kOwned) + "/links/" + link);
    ASSERT_EQ(r.Code(), 0) << link << " " << Json(r.body);
    EXPECT_EQ(r.Result().at("rows").as_array().size(), 1u) << link;
  }
  EXPECT_EQ(OpenedRows(), "0");
}

TEST_F(Card, DocumentIdsInTheFormsTheDatabaseReads) {
  const std::string braces = std::string("{") + kDoc + "}";
  std::string hex;
  for (char ch : std::string(kDoc))
    if (ch != '-') hex += ch;
  // The same id in braces and as 32 digits without hyphens; the database reads both as the same
  // UUID.
  for (const std::string& id : {braces, hex}) {
    auto r = Get(id + "/links/s1");
    ASSERT_EQ(r.Code(), 0) << id << " " << Json(r.body);
    EXPECT_EQ(Text(r.Result().at("rows")), R"([{"components":[{"type":"number","id":"8103","visible":true,"value":"1250.5"}]}])");
    // The function gets the id in the form the request used, not in the usual form with hyphens.
    EXPECT_EQ(LastArg("значение шапочных параметров по умолчанию", "idobj"), id);
  }
  ASSERT_EQ(Get(braces).Code(), 0);
  // Only the frame request above wrote a row. Read back from the table, the id has its usual form
  // again, although it was sent in braces.
  EXPECT_EQ(db_->Scalar("select id_obj::text from document_open_history"), kDoc);

  EXPECT_TRUE(doc::IsCardDocumentId(kDoc));
  // In turn: no id at all, a prefix, the wrong kind of brackets, a brace that is not closed, one
  // digit too many and an empty text.
  for (const std::string& wrong : {std::string("xyz"), "urn:uuid:" + std::string(kDoc), "[" + std::string(kDoc) + "]",
                                   "{" + std::string(kDoc), std::string(kDoc) + "0", std::string()})
    EXPECT_FALSE(doc::IsCardDocumentId(wrong)) << wrong;
}

TEST_F(Card, AWrongIdRunsNothing) {
  // Adds a call of the recording stub to the text's condition, so that running the text leaves a
  // trace. The stub answers null when nothing is scripted, so "is null" keeps the rows and the
  // card still works.
  db_->Exec(R"(update sys_sql_core set body = body || ' and public.test_stub(''GetParamOBJ'', jsonb_build_object()) is null'
    where name = 'GetParamOBJ')");
  for (const auto& path : {std::string("xyz"), "urn:uuid:" + std::string(kDoc) + "/links/s1"}) {
    auto r = Get(path);
    EXPECT_EQ(r.status, 422) << path;
    EXPECT_EQ(Json(r.body), R"({"code":4005,"msg":"Предоставлен неправильный идентификатор документа"})") << path;
  }
  EXPECT_TRUE(db_->Calls("GetParamOBJ").empty());
  EXPECT_EQ(OpenedRows(), "0");
  // The counterpart that gives the empty list above its meaning: a valid id does leave a recorded
  // call of this text.
  ASSERT_EQ(Get(kDoc).Code(), 0);
  EXPECT_FALSE(db_->Calls("GetParamOBJ").empty());
  // Well formed but without a row, so the answer is a plain 4000 and not the 422 of a malformed
  // id.
  auto unknown = Get("d0c00000-0000-4000-8000-00000000ffff");
  EXPECT_EQ(Json(unknown.body), R"({"code":4000,"msg":"Возникла ошибка"})");
}

TEST_F(Card, HeaderRowsAndTheirRights) {
  // One parameter for each rule, all but the rule under test being harmless: a view list, the
  // execution flag, an edit list, an edit list on type 14994, a bound class, a dynamic face and a
  // dynamic value with two rows.
  db_->Exec(R"sql(insert into parameter (id_prmt, id_dct_type, bind, config, tbl_prmt, attr_prmt) values
    (8105, 14976, 0, '{"visible":true,"view":[]}', 'op_text', 'vl'),
    (8106, 14976, 0, '{"visible":true,"execution":true}', 'op_text', 'vl'),
    (8107, 14976, 0, '{"visible":true,"edit":[]}', 'op_text', 'vl'),
    (8108, 14994, 0, '{"visible":true,"edit":[]}', 'op_text', 'vl'),
    (8109, 14962, 5, '{"visible":true}', 'object', 'id_cls'),
    (8110, 14997, 0, '{"visible":true,"face":[{"type":"dynamic","ref":true,"value":"o.code"}]}', 'object', 'id_obj_own'),
    (8111, 14976, 0, '{"visible":true,"valueDynamic":"select v.vl, v.id from (values (''первый'', ''1''), (''второй'', ''2'')) v(vl, id)"}',
     'op_file', 'filename'))sql");
  // Gives 8105 the ord 10 and 8111 the ord 16, so they follow the four parameters that the class
  // already has.
  db_->Exec(R"(insert into class_parameter (id_cls, id_prmt, ord) select 801, id, 10 + id - 8105
    from unnest(array[8105, 8106, 8107, 8108, 8109, 8110, 8111]) id)");
  // The order here fixes the index used by at() below: 8105 is 0, 8111 is 6 and 8104 is 7.
  db_->Exec("update classification set struct = $1 where id_cls = 801",
            {R"({"rows":[{"components":[{"type":"text","id":"8105"},{"type":"text","id":"8106"},{"type":"text","id":"8107"},
               {"type":"text","id":"8108"},{"type":"text","id":"8109"},{"type":"link","id":"8110"},{"type":"file","id":"8111"},
               {"type":"bool","id":"8104"}]}]})"});
  // Both rights are refused for whoever asks, so a parameter that stays visible or editable got
  // there without them.
  db_->ScriptResult("doc GetView", "false");
  db_->ScriptResult("doc GetEdit", "false");
  // Gives an empty text when the component lacks the key, which keeps "readonly is absent" apart
  // from "readonly is false". Text values keep their JSON quotes, as the checks below show.
  auto at = [&](const Reply& r, int i, const char* key) {
    const auto* v = r.Result().at("rows").at(0).at("components").at(i).as_object().if_contains(key);
    return v ? Json(*v) : std::string();
  };
  // The two documents must differ in one place only, the component with the execution flag.
  for (const char* doc : {kDoc, kExecution}) {
    auto r = Get(std::string(doc) + "/links/nosuch");
    ASSERT_EQ(r.Code(), 0) << Json(r.body);
    EXPECT_EQ(at(r, 0, "visible"), "false");                                         // view refused
    EXPECT_EQ(at(r, 1, "readonly"), doc == kExecution ? "true" : "") << doc;         // execution
    EXPECT_EQ(at(r, 2, "readonly"), "true");                                         // edit refused
    EXPECT_EQ(at(r, 3, "readonly"), "");                                             // never for 14994
    EXPECT_EQ(at(r, 4, "readonly"), "true");                                         // the class is bound
    EXPECT_EQ(at(r, 4, "value"), R"("Договор")");
    EXPECT_EQ(at(r, 5, "readonly"), "true");                                         // a dynamic face
    EXPECT_EQ(at(r, 6, "value"), R"("второй")");                                     // the later row wins
    EXPECT_EQ(at(r, 6, "value_id"), R"("2")");
    EXPECT_EQ(at(r, 7, "visible"), "true");                                          // no configuration text
  }
  // The parameter without a configuration text asked its state for parameter 0.
  auto states = db_->Query("select (args ->> 'idprmt') from test_calls where fn = 'pparam.get_param_state' order by id");
  std::vector<std::string> ids;
  for (auto& row : states) ids.push_back(*row[0]);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "0"), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "8110"), ids.end());
  // 8108 also has an edit list and comes later in the order, yet the last question is about 8107:
  // for type 14994 the edit right is not asked at all.
  EXPECT_EQ(LastArg("doc GetEdit", "idPrmt"), "8107");
}

// kDoc still has its id_grown, but for a system-wide class the component "0" is hidden and its
// value is empty, where the same link otherwise shows "ООО Ромашка".
TEST_F(Card, ASystemWideClassHasNoOwnerEntry) {
  db_->Exec("update classification set system_wide = true where id_cls = 801");
  auto r = Get(std::string(kDoc) + "/links/nosuch");
  ASSERT_EQ(r.Code(), 0);
  EXPECT_EQ(Text(r.Result().at("rows").at(0).at("components").at(2)), R"({"type":"text","id":"0","visible":false,"value":""})");
}

// One failure of the card: how it is brought about and what is answered.
struct Failure {
  const char* name;
  // Run by the test after SetUp and before the request, so it changes a complete and working card.
  std::function<void(Card&)> arrange;
  // An empty text asks for the frame, anything else for that link.
  const char* link;
  int64_t code;
  const char* msg;
  // Whether the reply lists errors besides its message. Only their presence is compared, not their
  // text.
  bool withErrors;
};

// Found by GoogleTest through the argument's type; without it a failing case would be shown as a
// dump of the struct's bytes.
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class CardFailures : public Card, public ::testing::WithParamInterface<Failure> {};

// The message alone does not tell the failures apart: "Не удалось определить класс" comes with
// 4000 when the class has no row and with 4002 when the value query fails. A default value's
// raised text is passed to the user as it is. TheValueQuery breaks 8101, which section s1 does not
// show, and the request fails all the same.
const Failure kFailures[] = {
    {"ClassTextFails", [](Card& t) { t.Core("getidclsbyidobj", "select * from no_such_table"); }, "", 4002,
     "Возникла ошибка при выполнении запроса", true},
    {"ClassTextHasNoRow", [](Card& t) { t.Core("getidclsbyidobj", "select 1 as id_cls where false"); }, "", 4000,
     "Ошибка! Не удалось определить класс", false},
    {"StructureTextFails", [](Card& t) { t.Core("getstructclass", "select * from no_such_table"); }, "", 4002,
     "Возникла ошибка при выполнении запроса", true},
    {"StructureTextHasNoRow", [](Card& t) { t.Core("getstructclass", "select '' where false"); }, "", 4000,
     "Ошибка! Не удалось определить класс", false},
    {"StructureIsNoCard",
     [](Card& t) { t.Core("getstructclass", R"(select '{"rows":[{"components":[{"width":"4"}]}]}')"); }, "", 4000,
     "Ошибка! Не удалось определить класс", true},
    {"TitleTextFails", [](Card& t) { t.Core("document title and header", "select * from no_such_table"); }, "", 4002,
     "Возникла ошибка при выполнении запроса", true},
    {"ClassDescriptorFails", [](Card& t) { t.Core("GetParamCLS", "select * from no_such_table"); }, "", 4002,
     "Возникла ошибка при выполнении запроса", true},
    {"HeaderRowsFail", [](Card& t) { t.Db().ScriptRaise("getheaderparametersclass", "нет строк"); }, "", 4002,
     "Не удалось получить структуру класса", true},
    {"ADefaultValue", [](Card& t) { t.Db().ScriptRaise("значение шапочных параметров по умолчанию", "Нет данных"); }, "s1",
     4000, "Нет данных", false},
    {"AConfiguration",
     [](Card& t) { t.Db().Exec("update parameter set config = '{\"visible\":\"да\"}' where id_prmt = 8103"); }, "s1",
     4000, "Ошибка! Не удалось получить структуру класса", false},
    {"TheValueQuery",
     [](Card& t) { t.Db().Exec("update parameter set config = '{\"valueDynamic\":\"1/0\"}' where id_prmt = 8101"); },
     "s1", 4002, "Ошибка! Не удалось определить класс", true},
    {"TheMenu", [](Card& t) { t.Db().ScriptRaise("object_documentmanagement", "нет"); }, "", 4000,
     "Ошибка при загрузке документа", false},
};

TEST_P(CardFailures, AnswerTheirKindAndStillRecordTheFrame) {
  const Failure& k = GetParam();
  k.arrange(*this);
  auto r = Get(std::string(kDoc) + (*k.link ? std::string("/links/") + k.link : std::string()));
  EXPECT_EQ(r.Code(), k.code) << Json(r.body);
  EXPECT_EQ(r.Msg(), k.msg);
  EXPECT_EQ(!r.Errors().empty(), k.withErrors) << Json(r.body);
  // A failure after part of the card was built must not hand out that part.
  EXPECT_FALSE(r.body.as_object().contains("result"));
  // The frame's opening is recorded also after a failure.
  EXPECT_EQ(OpenedRows(), *k.link ? "0" : "1");
}

// The names become part of the test names, so they must be unique and consist of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Card, CardFailures, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& i) { return std::string(i.param.name); });

class CardSmallPool : public Card {
protected:
  // Calls Start directly and not Card::SetUp, which would open the workspace with four
  // connections.
  void SetUp() override { Start(2); }
};

// Eight requests share two connections. One that kept a connection while waiting for a second
// could block the others here, and one that failed to give its connection back would show in the
// counts at the end.
TEST_F(CardSmallPool, RequestsSideBySideAllAnswerAndLeaveNothingLeased) {
  db_->Exec(R"(update parameter set config = '{"visible":true,"decoration":[{"condition":"c","class":"red"}]}'
    where id_prmt = 8101)");
  db_->ScriptResult("меню документа - печать", R"([{"id":"r1","title":"Счёт"}])");
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes only its own element and no lock is needed. A
  // slot that was never written keeps -1 and fails the comparison with 0.
  std::vector<int64_t> codes(8, -1);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { codes[i] = Get(std::string(kDoc) + "/links/all_document").Code(); });
  // The codes and the pool may be read only after all threads have ended.
  for (auto& t : threads) t.join();
  EXPECT_EQ(codes, std::vector<int64_t>(8, 0));
  auto pool = dbpg::GetPool("main");
  ASSERT_TRUE(pool);
  EXPECT_LE((*pool)->OpenConnections(), 2);
  // As many idle as open connections means that none is still on loan.
  EXPECT_EQ((*pool)->IdleConnections(), (*pool)->OpenConnections());
}

}  // namespace
}  // namespace tarvik::testing
