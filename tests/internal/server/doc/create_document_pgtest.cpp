// New versions, executions, reports, new documents of a class and documents from the
// "additionally" menu entry, through both route tables with the real middlewares: what each
// named text is given and how its answer is read.

#include <gtest/gtest.h>

#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// The two ids differ, so an answer that echoed the requested document instead of the id returned
// by the database text would not match.
constexpr const char* kDoc = "c7ea0000-0000-4000-8000-00000000b001";
constexpr const char* kNew = "c7ea0000-0000-4000-8000-00000000b0f1";
// Four of the five members share this message; the report has its own, which is why each row below
// carries its message itself.
constexpr const char* kNotCreated = "Ошибка! Документ не создан";

// One member: its route, body, named text and answer without an id.
struct Member {
  const char* name;
  const char* method;
  std::string path;  // under the version
  const char* body;
  // Key of the database text throughout the tests: results are scripted, calls looked up and
  // statements replaced under it.
  const char* title;
  // Message expected with code 4000 when the text gives null or no row.
  const char* noId;
};

// A row added here goes through the id, failure and no-call checks at once, but its arguments are
// compared only after WhatEachTextIsGiven gets an entry for it too.
const std::vector<Member>& Members() {
  static const std::vector<Member> m = {
      {"new version", "GET", std::string("/documents/") + kDoc + "/new-version-document?idOrg=O", "",
       "Создание новой версии", kNotCreated},
      {"new execution", "GET", std::string("/documents/") + kDoc + "/new-execution-document?idOrg=O", "",
       "Создание нового исполнения", kNotCreated},
      {"report", "POST", std::string("/documents/") + kDoc + "/open-report", R"({"id_param":"501"})",
       "Создать отчет из документа", "Ошибка! Отчет не создан"},
      {"new document", "GET", "/documents/create-document?idCls=5&idOrg=O", "", "Создание нового документа",
       kNotCreated},
      {"additionally", "POST", "/doc/createDocumentAdditionally", R"({"id":"D","idcls":"5","org":"O"})",
       "Создание документа из меню дополнительно", kNotCreated},
  };
  return m;
}

class CreateDocument : public WorkspaceTest {
protected:
  void SetUp() override { OpenWorkspace("create_document"); }
  // Member paths leave out the version, so the same row can be sent under either base of
  // kBothVersions.
  Reply Send(const Member& m, const std::string& base = "/api/v2") { return As(m.method, base + m.path, m.body); }
  Reply Send(const char* method, const std::string& path, const std::string& body = "") {
    return As(method, "/api/v2" + path, body);
  }
  // Gives a null value when the text was not called, so a comparison with expected arguments fails
  // as a mismatch instead of calling back() on an empty list.
  boost::json::value LastCall(const std::string& fn) {
    auto calls = db_->Calls(fn);
    return calls.empty() ? boost::json::value() : boost::json::parse(calls.back());
  }
};

TEST_F(CreateDocument, EachMemberAnswersTheNewId) {
  for (const auto& m : Members()) {
    for (const auto& base : kBothVersions) {
      // Scripted results are JSON text, so the uuid needs quotes of its own.
      db_->ScriptResult(m.title, std::string("\"") + kNew + "\"");
      EXPECT_EQ(Send(m, base).raw, std::string(R"({"code":0,"result":{"id":")") + kNew + R"("}})") << m.name << base;
    }
    // A bare JSON number must come back as a string: 42 is answered as "42".
    db_->ScriptResult(m.title, "42");
    EXPECT_EQ(Send(m).raw, R"({"code":0,"result":{"id":"42"}})") << m.name;
  }
}

TEST_F(CreateDocument, WhatEachTextIsGiven) {
  // Version and execution are given the same three arguments, so one expected object serves both.
  const std::string docUserOrg = std::string(R"({"id_obj":")") + kDoc + R"(","userid":")" + user_ + R"(","id_org":"O"})";
  const std::pair<const char*, std::string> expected[] = {
      {"Создание новой версии", docUserOrg},
      {"Создание нового исполнения", docUserOrg},
      {"Создать отчет из документа",
       std::string(R"({"id_obj":")") + kDoc + R"(","userid":")" + user_ + R"(","id_prmt":"501"})"},
      {"Создание нового документа", R"({"id_cls":"5","userid":")" + user_ + R"(","id_org":"O"})"},
      {"Создание документа из меню дополнительно",
       R"({"id_obj":"D","userid":")" + user_ + R"(","id_grown":"O","id_cls":"5"})"},
  };
  for (const auto& m : Members()) Send(m);
  // Both sides are parsed, so key order does not matter, but a missing, extra or differently typed
  // argument fails: "5" is not equal to 5.
  for (const auto& [title, args] : expected) EXPECT_EQ(LastCall(title), boost::json::parse(args)) << title;

  // Without the query's values they are bound empty.
  Send("GET", std::string("/documents/") + kDoc + "/new-version-document");
  EXPECT_EQ(LastArg("Создание новой версии", "id_org"), "");
  Send("GET", std::string("/documents/") + kDoc + "/new-execution-document");
  EXPECT_EQ(LastArg("Создание нового исполнения", "id_org"), "");
  Send("GET", "/documents/create-document");
  EXPECT_EQ(LastCall("Создание нового документа"),
            boost::json::parse(R"({"id_cls":"","userid":")" + user_ + R"(","id_org":""})"));
}

TEST_F(CreateDocument, TheNewDocumentRouteIsNotTheCard) {
  // The last segment sits where other document routes carry an id. Nothing is scripted, so the
  // text yields no id, and the message together with the recorded call shows which handler
  // answered.
  auto r = Send("GET", "/documents/create-document?idCls=5");
  EXPECT_EQ(r.Code(), 4000) << r.raw;
  EXPECT_EQ(r.Msg(), kNotCreated);
  EXPECT_EQ(LastCall("Создание нового документа"),
            boost::json::parse(R"({"id_cls":"5","userid":")" + user_ + R"(","id_org":""})"));
}

TEST_F(CreateDocument, NoIdAndTheFailures) {
  for (const auto& m : Members()) {
    db_->ClearScripts();
    db_->ScriptNull(m.title);
    EXPECT_EQ(Send(m).raw, std::string(R"({"code":4000,"msg":")") + m.noId + R"("})") << m.name;
    // The whole body is compared, so the database's own message must not appear in the answer.
    db_->ScriptRaise(m.title, "сбой", "42000");
    EXPECT_EQ(Send(m).raw, R"({"code":4002,"msg":"Возникла ошибка при выполнении запроса"})") << m.name;
    // No row.
    SetText(m.title, "select 'x' where false");
    EXPECT_EQ(Send(m).raw, std::string(R"({"code":4000,"msg":")") + m.noId + R"("})") << m.name;
  }
}

TEST_F(CreateDocument, TheInputsAreChecked) {
  const std::string wrongDoc = R"({"code":4005,"msg":"Неправильный идентификатор документа"})";
  for (const char* route : {"new-version-document", "new-execution-document"}) {
    auto r = Send("GET", std::string("/documents/x/") + route);
    EXPECT_EQ(r.status, 422) << route;
    EXPECT_EQ(r.raw, wrongDoc) << route;
  }
  EXPECT_EQ(Send("POST", "/documents/x/open-report", R"({"id_param":"1"})").raw, wrongDoc);
  // The cases are a number where id_param must be a string, an array as id, and for both routes a
  // body that is not JSON.
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {std::string("/documents/") + kDoc + "/open-report", R"({"id_param":1})"},
           {std::string("/documents/") + kDoc + "/open-report", "x"},
           {"/doc/createDocumentAdditionally", R"({"id":["D"]})"},
           {"/doc/createDocumentAdditionally", "x"}}) {
    auto r = Send("POST", path, body);
    EXPECT_EQ(r.status, 422) << path << " " << body;
    EXPECT_EQ(r.Code(), 4006) << path << " " << body;
  }
  // Checked once after all the requests: refused input must not have reached any of the texts.
  for (const auto& m : Members()) EXPECT_TRUE(db_->Calls(m.title).empty()) << m.name;
}

TEST_F(CreateDocument, ANewDocumentTextOfNoKnownKindFailsAsAQuery) {
  SetText("Создание нового документа", "values (1)");
  auto r = Send("GET", "/documents/create-document?idCls=5");
  EXPECT_EQ(r.raw, R"({"code":4002,"msg":"Возникла ошибка при выполнении запроса"})");
  // A statement of a known kind other than select runs too.
  db_->Exec("create table made (id text)");
  // idCls=5 is bound as :id_cls, inserted and handed back by returning, so the id "5" shows that
  // the insert ran with its argument.
  SetText("Создание нового документа", "insert into made (id) values (:id_cls) returning id");
  EXPECT_EQ(Send("GET", "/documents/create-document?idCls=5").raw, R"({"code":0,"result":{"id":"5"}})");
}

}  // namespace
}  // namespace tarvik::testing
