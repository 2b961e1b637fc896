// Rows of service tables through both route tables with the real middlewares: adding empty rows
// and rows for chosen objects, deleting rows, adding every row of a selection list (with a fake
// list engine, and through the routes before the engine is served), and the tabs of selection
// dialogues, with what the database functions get and how their results are answered
// (tests/fixtures/602_service_tables.sql).

#include <gtest/gtest.h>

#include <functional>

#include "internal/server/middleware/client_info.h"
#include "internal/server/serv/table_rows.h"
#include "tests/internal/server/api/v2/workspace_kit.h"
#include "tests/internal/server/doc/router_kit.h"

namespace tarvik::testing {
namespace {

constexpr const char* kOrg = "a1000000-0000-4000-8000-000000000510";

// Keeps a router of its own with a single route, addAll over a fake list engine, which AddAll
// uses. Add, Del and the tabs go through the program's route tables. The fake takes its rows from
// rows_ and notes its calls in listed_.
class ServiceTableRows : public WorkspaceTest {
protected:
  void SetUp() override {
    OpenWorkspace("serv_rows");
    auto& program = kit_->Program();
    router_.Use(middleware::ClientInfo(nullptr));
    auto g = router_.Group("/api/v2/service", {program.RequiresAuth(), program.NoMaint()});
    g.POST("/addAll", serv::TableAddAll(program, [this](std::string_view idServ, std::string_view idPrmt,
                                                        std::string_view idOrg, common::SelectionList& list,
                                                        std::string_view userId, bool all,
                                                        const serv::TableCall&) -> global::Status {
      // Notes a line such as "510 6031 ORG f v b user all": service, parameter, organisation,
      // filter, the value of c1 in the custom filter, button, caller and whether all rows are
      // wanted. It is written before the failure check, so failed calls are noted too.
      listed_.push_back(std::string(idServ) + " " + std::string(idPrmt) + " " + std::string(idOrg) + " " +
                        list.Filter + " " + list.CustomFilter["c1"] + " " + list.ButtonAddId + " " +
                        (userId == user_ ? "user" : std::string(userId)) + (all ? " all" : ""));
      if (listFails_) return global::Error("нет списка");
      for (const char* row : rows_) (void)list.Rows.Add(boost::json::parse(row).as_object());
      return {};
    }));
  }
  // Leaves rows_, listed_ and listFails_ alone; a test that changes them sets them back itself.
  void Reset() {
    db_->ClearScripts();
    db_->ClearCalls();
  }
  Reply Add(const std::string& body, const std::string& base = "/api/v2", const std::string& path = "510/6030") {
    return As("POST", base + "/service/tableRows/" + path, body);
  }
  Reply Del(const std::string& body, const std::string& base = "/api/v2") {
    return As("DELETE", base + "/service/tableRows/510/6030", body);
  }
  Reply AddAll(const std::string& more = "") {
    return ServeOn(router_, {"POST", "/api/v2/service/addAll",
                             {kit_->Bearer(user_, "6f1c1b4e-4b7e-4a53-9b1e-6e0c7f9e2a11")}, AddAllBody(more), kDefaultIP});
  }
  // The userId is a false one that must never reach the engine or the database, while the id_row
  // "sent" is passed on only when the list turns out empty.
  static std::string AddAllBody(const std::string& more = "") {
    return std::string(R"({"id_serv":"510","id_param":"6031","id_org":")") + kOrg +
           R"(","filter":"f","customFilter":{"c1":"v"},"buttonAddId":"b","id_row":["sent"],"userId":"other")" + more +
           "}";
  }
  // Parses once, as these calls are recorded as plain JSON objects. Without a call the result is a
  // JSON null.
  boost::json::value Last(const std::string& fn) {
    auto calls = db_->Calls(fn);
    return calls.empty() ? boost::json::value() : boost::json::parse(calls.back());
  }
  int Rows() { return std::stoi(db_->Scalar("select count(*) from object_relation_count_service where id_prmt = 6030")); }

  httpserver::Router router_;
  std::vector<std::string> listed_;
  std::vector<const char*> rows_;
  bool listFails_ = false;
};

TEST_F(ServiceTableRows, AddingRows) {
  for (const auto& base : kBothVersions) {
    Reset();
    auto empty = Add(std::string(R"({"count":3,"id_org":")") + kOrg + R"("})", base);
    EXPECT_EQ(Json(empty.body), R"({"code":0,"result":{"510":{"added":3}}})") << base;
    // A copy of its own, since Last returns a temporary.
    auto call = Last("pserv.table_add_rows_empty").as_object();
    EXPECT_EQ(call.at("countrow"), 3);
    // The ids come from the path as text and are sent as numbers, whereas the organisation stays a
    // text.
    EXPECT_EQ(call.at("id_serv"), 510);
    EXPECT_EQ(call.at("id_prmt"), 6030);
    EXPECT_EQ(call.at("idgrown"), kOrg);
    EXPECT_EQ(call.at("userId"), boost::json::value(user_));
  }
  // Three rows for each of the two route tables.
  EXPECT_EQ(Rows(), 6);

  Reset();
  // Without a count the objects decide: their ids are joined with commas into one text, and the
  // function for empty rows is not called.
  auto objects = Add(R"({"objects":["a","b"]})");
  EXPECT_EQ(Json(objects.body), R"({"code":0,"result":{"510":{"added":2}}})");
  EXPECT_EQ(Last("pserv.table_add_rows").at("ids"), "a,b");
  EXPECT_TRUE(db_->Calls("pserv.table_add_rows_empty").empty());

  // The body's service and table win over the path's, for the call and the answer's key.
  Reset();
  db_->ScriptResult("pserv.table_add_rows_empty", R"({"x":1})");
  // The path still says 510 and 6030, so the 9 and the 77 below can only come from the body.
  auto other = Add(R"({"count":1,"id_obj":"9","id_param":"77"})");
  EXPECT_EQ(Json(other.body), R"({"code":0,"result":{"9":{"x":1}}})");
  EXPECT_EQ(Last("pserv.table_add_rows_empty").at("id_serv"), 9);
  EXPECT_EQ(Last("pserv.table_add_rows_empty").at("id_prmt"), 77);
}

TEST_F(ServiceTableRows, AdditionsThatFailOrAnswerOtherwise) {
  // Neither mode may reach the database, not even when objects are given.
  for (const char* body : {R"({"mode":2})", R"({"mode":3,"objects":["a"]})"}) {
    Reset();
    EXPECT_EQ(Add(body).Code(), 4002) << body;
    EXPECT_TRUE(db_->Calls("pserv.table_add_rows").empty());
    EXPECT_TRUE(db_->Calls("pserv.table_add_rows_empty").empty());
  }
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string answer;
  };
  // For empty rows a raise with P0002 is shown to the client behind a fixed heading. An "error" in
  // the result hides the warning beside it, a warning alone is passed on as an ordinary result,
  // and NULL counts as success with an empty object.
  const Case cases[] = {
      {"a message", [&] { db_->ScriptRaise("pserv.table_add_rows_empty", "M", "P0002"); },
       R"({"code":4000,"msg":"[h5]При создании документа произошла ошибка[/h5] M"})"},
      {"an error", [&] { db_->ScriptResult("pserv.table_add_rows_empty", R"({"error":"E","warning":"w"})"); },
       R"({"code":4000,"msg":"E"})"},
      {"only the error is read", [&] { db_->ScriptResult("pserv.table_add_rows_empty", R"({"warning":"w"})"); },
       R"({"code":0,"result":{"510":{"warning":"w"}}})"},
      {"NULL", [&] { db_->ScriptNull("pserv.table_add_rows_empty"); }, R"({"code":0,"result":{"510":{}}})"},
  };
  for (const auto& k : cases) {
    Reset();
    k.script();
    EXPECT_EQ(Json(Add(R"({"count":1})").body), k.answer) << k.name;
  }
  Reset();
  // For chosen objects a raise with P0001 gives 4002, unlike the P0002 for empty rows above.
  db_->ScriptRaise("pserv.table_add_rows", "сбой", "P0001");
  EXPECT_EQ(Add(R"({"objects":["a"]})").Code(), 4002);

  // No row: the empty table, outside the envelope.
  Reset();
  db_->ScriptResult("pserv.table_add_rows_empty", R"("no row")");
  auto none = Add(R"({"count":1})");
  EXPECT_EQ(none.status, 200);
  // Ends the test if the body is no object, as the checks below would throw on it.
  ASSERT_TRUE(none.body.is_object()) << none.raw;
  EXPECT_FALSE(none.body.as_object().contains("code"));
  EXPECT_TRUE(none.body.as_object().contains("items"));

  // Types are not converted: a number among the objects or a count given as text spoils the body
  // just as broken JSON does.
  for (const char* body : {"not json", R"({"objects":[1]})", R"({"count":"3"})"}) EXPECT_EQ(Add(body).Code(), 4006) << body;
}

TEST_F(ServiceTableRows, DeletingRows) {
  ASSERT_EQ(Add(R"({"count":2})").Code(), 0);
  // Picks one of the two rows just added, so that the other can show that nothing else was
  // deleted.
  const std::string id = db_->Scalar("select min(id_obj_rlt_cnt::text) from object_relation_count_service where id_prmt = 6030");
  for (const auto& base : kBothVersions) {
    Reset();
    // The organisation goes through unchanged though "O" is no UUID, and id_obj does not replace
    // the path's service, as it does when rows are added.
    auto r = Del(R"({"rows":[")" + id + R"("],"id_org":"O","id_obj":"ignored"})", base);
    EXPECT_EQ(r.Code(), 0) << base << " " << r.raw;
    auto call = Last("pserv.table_del_row").as_object();
    EXPECT_EQ(call.at("spisokId"), boost::json::value(id));
    EXPECT_EQ(call.at("id_serv"), 510);
    EXPECT_EQ(call.at("id_prmt"), 6030);
    EXPECT_EQ(call.at("idgrown"), "O");
  }
  // Both rounds named the same row: the first deleted it, and the second found nothing and still
  // answered 0.
  EXPECT_EQ(Rows(), 1);

  Reset();
  // Shows how the list becomes one text: numbers are written out, 1.5 with sixteen decimals, while
  // true and null become empty entries, which leaves the two commas at the end.
  EXPECT_EQ(Json(Del(R"({"rows":["u1",7,1.5,true,null]})").body), R"({"code":0,"result":{"510":{"deleted":0}}})");
  EXPECT_EQ(Last("pserv.table_del_row").at("spisokId"), "u1,7,1.5000000000000000,,");

  struct Case {
    const char* name;
    std::function<void()> script;
    std::string answer;
  };
  // NULL is answered with "OK", but no row at all, or a value that is not an object, with an empty
  // object under the service id. The text of a raise is not shown.
  const Case cases[] = {
      {"NULL", [&] { db_->ScriptNull("pserv.table_del_row"); }, R"({"code":0,"result":"OK"})"},
      {"no row", [&] { db_->ScriptResult("pserv.table_del_row", R"("no row")"); }, R"({"code":0,"result":{"510":{}}})"},
      {"an error", [&] { db_->ScriptResult("pserv.table_del_row", R"({"error":"E"})"); }, R"({"code":4000,"msg":"E"})"},
      {"no object", [&] { db_->ScriptResult("pserv.table_del_row", R"([1])"); }, R"({"code":0,"result":{"510":{}}})"},
      {"a failure", [&] { db_->ScriptRaise("pserv.table_del_row", "M"); },
       R"({"code":4000,"msg":"Возникла ошибка при удалении строки"})"},
  };
  for (const auto& k : cases) {
    Reset();
    k.script();
    EXPECT_EQ(Json(Del(R"({"rows":["u1"]})").body), k.answer) << k.name;
  }
  EXPECT_EQ(Del(R"({"rows":"u1"})").Code(), 4006);
}

TEST_F(ServiceTableRows, AddingEveryRowOfTheList) {
  // Three of the seven are to be sent: "a" as it is, and the object b and the list with e as their
  // JSON text. Left out are c and d, marked notselectable, the bare true, and the row whose id is
  // not a cell object.
  rows_ = {R"({"id":{"value":"a"},"c1":{"value":"A"}})",
           R"({"id":{"value":{"id":"b"}}})",
           R"({"id":{"value":{"id":"c","notselectable":true}}})",
           R"({"id":{"value":[1,{"id":"e"}]}})",
           R"({"id":{"value":[{"id":"d","notselectable":true}]}})",
           R"({"id":{"value":true}})",
           R"({"id":"no object"})"};
  auto r = AddAll();
  ASSERT_EQ(Json(r.body), R"({"code":0,"result":"OK"})");
  EXPECT_EQ(listed_, std::vector<std::string>{std::string("510 6031 ") + kOrg + " f v b user all"});
  EXPECT_EQ(Last("serv tableAddAll"),
            boost::json::parse(std::string(R"({"id_serv":"510","id_row":["a","{\"id\":\"b\"}","[1,{\"id\":\"e\"}]"],)") +
                               R"("id_org":")" + kOrg + R"(","id_param":"6031","filter":"f","customFilter":{"c1":"v"},)" +
                               R"("userId":")" + user_ + R"(","buttonAddId":"b"})"));

  // An empty list sends the client's rows.
  Reset();
  // Stays empty for the cases below as well, so there the client's own row is what gets sent.
  rows_.clear();
  ASSERT_EQ(AddAll().Code(), 0);
  EXPECT_EQ(Json(Last("serv tableAddAll").at("id_row")), R"(["sent"])");

  struct Case {
    const char* name;
    std::function<void()> script;
    std::string answer;
  };
  // The text of the default raise is added to the message, that of a raise with 42000 is not. A
  // result with content is answered under the service id and not as "OK".
  const Case cases[] = {
      {"the list fails", [&] { listFails_ = true; }, R"({"code":4000,"msg":"Ошибка при массовом изменении"})"},
      {"a message", [&] { db_->ScriptRaise("serv tableAddAll", "M"); },
       R"({"code":4000,"msg":"Возникла ошибка при добавлении строк M"})"},
      {"a failure", [&] { db_->ScriptRaise("serv tableAddAll", "сбой", "42000"); },
       R"({"code":4000,"msg":"Возникла ошибка при добавлении строк"})"},
      {"an error", [&] { db_->ScriptResult("serv tableAddAll", R"({"error":"E"})"); }, R"({"code":4000,"msg":"E"})"},
      {"a result", [&] { db_->ScriptResult("serv tableAddAll", R"({"warning":"w"})"); },
       R"({"code":0,"result":{"510":{"warning":"w"}}})"},
  };
  for (const auto& k : cases) {
    Reset();
    // Reset does not touch this flag, and the first case would otherwise make all later ones fail
    // at the list.
    listFails_ = false;
    k.script();
    EXPECT_EQ(Json(AddAll().body), k.answer) << k.name;
  }
  EXPECT_EQ(ServeOn(router_, {"POST", "/api/v2/service/addAll",
                              {kit_->Bearer(user_, "6f1c1b4e-4b7e-4a53-9b1e-6e0c7f9e2a11")}, R"({"id_row":"x"})",
                              kDefaultIP})
                .Code(),
            4006);

  // Through the routes the services' own list engine lists: here the parameter has no list
  // configuration, so the list fails and nothing is added.
  for (const auto& base : kBothVersions) {
    Reset();
    auto routed = As("POST", base + "/service/addAll", AddAllBody());
    EXPECT_EQ(Json(routed.body), R"({"code":4000,"msg":"Ошибка при массовом изменении"})") << base;
    EXPECT_TRUE(db_->Calls("serv tableAddAll").empty());
  }
}

TEST_F(ServiceTableRows, Tabs) {
  // The database gets id_org under the name id_grown, the caller from the token, and no id_obj.
  const std::string body = std::string(R"({"id_param":"6031","id_serv":"510","id_row":"r","id_col":"6032","id_org":")") +
                           kOrg + R"(","id_obj":"x"})";
  for (const auto& base : kBothVersions) {
    Reset();
    EXPECT_EQ(Json(As("POST", base + "/service/getTabs", body).body), R"({"code":0,"result":[]})") << base;
    EXPECT_EQ(Last("Список вкладок для списков выбора service"),
              boost::json::parse(std::string(R"({"id_prmt":"6031","id_serv":"510","id_row":"r","id_col":"6032",)") +
                                 R"("id_grown":")" + kOrg + R"(","userid":")" + user_ + R"("})"));
  }
  const char* title = "Список вкладок для списков выбора service";
  db_->ScriptResult(title, R"([{"id":"1","title":"T"}])");
  EXPECT_EQ(Json(As("POST", "/api/v2/service/getTabs", body).body), R"({"code":0,"result":[{"id":"1","title":"T"}]})");
  // The tabs must be a list; an object from the database is reported as bad JSON and not passed
  // on.
  db_->ScriptResult(title, R"({"x":1})");
  auto bad = As("POST", "/api/v2/service/getTabs", body);
  EXPECT_EQ(bad.Code(), 4000);
  EXPECT_EQ(bad.Msg(), "Некорректный json из процедуры обработки");
  // Takes the place of the result scripted above; the raised text does not reach the client.
  db_->ScriptRaise(title, "M");
  auto failed = As("POST", "/api/v2/service/getTabs", body);
  EXPECT_EQ(failed.Code(), 4000);
  EXPECT_EQ(failed.Msg(), "Ошибка при получении списка вкладок");
  EXPECT_EQ(As("POST", "/api/v2/service/getTabs", "[]").Code(), 4006);
}

}  // namespace
}  // namespace tarvik::testing
