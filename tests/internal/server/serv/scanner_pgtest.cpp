// Scanner input of a service form through both route tables: the service value handed to "serv
// SaveScanner" and the answer its result decides.

#include <gtest/gtest.h>

#include <functional>

#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// Sends scanner input for a service and checks both ends of the path: the arguments that reach
// "serv SaveScanner", and the reply made from what that text returns. Post issues the request and
// Last parses the newest recorded call, so Last has to be read right after the Post it belongs to.
class ServiceScanner : public WorkspaceTest {
protected:
  void SetUp() override { OpenWorkspace("serv_scanner"); }
  Reply Post(const std::string& body, const std::string& id = "510", const std::string& base = "/api/v2") {
    return As("POST", base + "/services/" + id + "/provide-scanner-code", body);
  }
  // Gives a JSON null when nothing was recorded, which then fails to match the expected object.
  boost::json::value Last() {
    auto calls = db_->Calls("serv SaveScanner");
    return calls.empty() ? boost::json::value() : boost::json::parse(calls.back());
  }
};

TEST_F(ServiceScanner, TheCodeIsSavedAsAServiceValue) {
  for (const auto& base : kBothVersions) {
    // The body names service "9" while the path names 510; the recorded id_serv is the path's.
    auto r = Post(R"({"data":"4601234567893","idOrg":"a1000000-0000-4000-8000-000000000510","idServ":"9",)"
                  R"("agentId":"a","deviceType":1})",
                  "510", base);
    ASSERT_EQ(Json(r.body), R"({"code":0,"result":{"510":{}}})") << base;
    EXPECT_EQ(Last(), boost::json::parse(R"({"id_serv":"510","id_org":"a1000000-0000-4000-8000-000000000510",)"
                                         R"("id_param":"","id_row":"","id_col":"","value":"4601234567893",)"
                                         R"("postData":null,"userId":")" +
                                         user_ + R"("})"));
  }
  // Missing members arrive as empty strings, not as null.
  ASSERT_EQ(Post("{}").Code(), 0);
  EXPECT_EQ(Last().at("value"), "");
  EXPECT_EQ(Last().at("id_org"), "");

  // The posts above left calls behind, which would break the final check that rejected requests do
  // not reach the text.
  db_->ClearCalls();
  auto letters = Post("{}", "abc");
  EXPECT_EQ(letters.status, 422);
  EXPECT_EQ(letters.Code(), 4005);
  EXPECT_EQ(letters.Msg(), "Переданы неверные параметры");
  EXPECT_EQ(Post("not json", "abc").Code(), 4005);  // before the body
  EXPECT_EQ(Post("not json").Code(), 4006);
  EXPECT_TRUE(db_->Calls("serv SaveScanner").empty());
}

TEST_F(ServiceScanner, TheResultDecidesTheAnswer) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string answer;
  };
  // The key that picks the code becomes msg and leaves the result: {"warning":"W","x":1} gives
  // 2000, "W" and {"x":1} under 510. Error wins over warning and sends no result.
  const Case cases[] = {
      {"warning", [&] { db_->ScriptResult("serv SaveScanner", R"({"warning":"W","x":1})"); },
       R"({"code":2000,"msg":"W","result":{"510":{"x":1}}})"},
      {"success", [&] { db_->ScriptResult("serv SaveScanner", R"({"success":"S","info":"I"})"); },
       R"({"code":1000,"msg":"S","result":{"510":{"info":"I"}}})"},
      {"error", [&] { db_->ScriptResult("serv SaveScanner", R"({"error":"E","warning":"W"})"); },
       R"({"code":4000,"msg":"E"})"},
      {"NULL", [&] { db_->ScriptNull("serv SaveScanner"); }, R"({"code":0,"result":{"510":{}}})"},
      {"P0001", [&] { db_->ScriptRaise("serv SaveScanner", "M"); }, R"({"code":4002,"msg":"M"})"},
      {"no row",
       [&] { db_->Exec("update sys_sql_core set body = 'select 1 where false' where name = 'serv SaveScanner'"); },
       R"({"code":4000,"msg":"Возникла ошибка при получении данных"})"},
  };
  db_->ClearScripts();
  // Same code as the P0001 case below, but this message must stay out of the reply.
  db_->ScriptRaise("serv SaveScanner", "сбой", "42000");
  auto failed = Post(R"({"data":"c"})");
  EXPECT_EQ(failed.Code(), 4002);
  EXPECT_NE(failed.Msg(), "сбой");
  db_->ClearScripts();
  // The last case rewrites the stored text, which the loop does not put back, so it has to stay
  // last.
  for (const auto& k : cases) {
    db_->ClearScripts();
    k.script();
    auto r = Post(R"({"data":"c"})");
    EXPECT_EQ(Json(r.body), k.answer) << k.name;
  }
}

}  // namespace
}  // namespace tarvik::testing
