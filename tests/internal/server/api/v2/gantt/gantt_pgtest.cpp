// Gantt charts through both route tables with the real middlewares: which pgantt function a
// chart is read with and what it gets, the chart answered, and how the actions' results and
// refusals are answered.

#include <gtest/gtest.h>

#include "internal/server/api/v2/gantt/gantt.h"
#include "pkg/settings/config.h"
#include "tests/internal/server/api/v2/workspace_kit.h"
#include "tests/support/fake_http.h"

namespace tarvik::testing {
namespace {

// The tests compare these pointers as well as their text, so cases should name the constants and
// not repeat the strings.
constexpr const char* kDocChart = "pgantt.get_gantt";
constexpr const char* kServiceChart = "pgantt.get_gantt4service";
constexpr const char* kSave = "pgantt.set_gantt_service";
// An id_obj of this UUID form is read as a document, while "42" or "s-1" is read as a service.
constexpr const char* kDoc = "5a0e0000-0000-4000-8000-00000000d001";
constexpr const char* kOrg = "5a0e0000-0000-4000-8000-0000000000a1";

// Sends requests as the workspace's user and looks at both ends: the answer, and the arguments
// recorded for the pgantt functions, whose results the tests script.
class Gantt : public WorkspaceTest {
protected:
  void SetUp() override { OpenWorkspace("gantt"); }
  Reply Post(const std::string& path, const std::string& body, const std::string& base = "/api/v2") {
    return As("POST", base + "/gantt" + path, body);
  }
  // Gives the arguments of the latest call, or null if there was none, so that a function that was
  // not called fails the comparison instead of reading from an empty list.
  boost::json::value LastCall(const std::string& fn) {
    auto calls = db_->Calls(fn);
    return calls.empty() ? boost::json::value() : boost::json::parse(calls.back());
  }
};

// The form of id_obj picks the function: a UUID or an empty id goes to the document chart,
// anything else to the service chart. Only the service chart gets id_grown, which is id_org when
// given and a fixed default when it is empty; the document chart ignores id_org, even "x".
TEST_F(Gantt, DocumentsAndServicesAreReadByTheirOwnFunction) {
  struct Case {
    std::string body;
    const char* fn;
    std::string args;
  } cases[] = {
      {R"({"id_obj":"42","id_org":"","id_param":"7"})", kServiceChart,
       R"({"id_obj":"42","id_grown":"d5a37df6-83bf-411e-9b64-4deeaff2e7f7","id_pers":"U","filter":null,"id_prmt":"7"})"},
      {R"({"id_obj":"s-1","id_org":")" + std::string(kOrg) + R"(","id_param":"-7","id_cls":"1"})", kServiceChart,
       R"({"id_obj":"s-1","id_grown":")" + std::string(kOrg) + R"(","id_pers":"U","filter":null,"id_prmt":"-7"})"},
      {R"({"id_obj":")" + std::string(kDoc) + R"(","id_org":"x","id_param":"7"})", kDocChart,
       R"({"id_obj":")" + std::string(kDoc) + R"(","id_prmt":"7","id_pers":"U"})"},
      {R"({"id_obj":"","id_param":"7"})", kDocChart, R"({"id_obj":"","id_prmt":"7","id_pers":"U"})"},
  };
  for (const auto& base : kBothVersions) {
    for (const auto& c : cases) {
      // Calls of the previous case would otherwise count against the check that the other function
      // was not used.
      db_->ClearCalls();
      auto r = Post("/getGantt", c.body, base);
      EXPECT_EQ(r.Code(), 0) << c.body << Json(r.body);
      auto args = c.args;
      // "U" stands for the user's id, which is known only at run time. The search includes the
      // quotes, hence the length of 3, and works on a copy because the cases run once for each
      // version.
      args.replace(args.find("\"U\""), 3, "\"" + user_ + "\"");
      // Parsed values are compared, so the order of the keys does not matter.
      EXPECT_EQ(LastCall(c.fn), boost::json::parse(args)) << c.body;
      // This compares pointers, not text; it holds because each case takes fn from the two
      // constants.
      EXPECT_TRUE(db_->Calls(c.fn == kDocChart ? kServiceChart : kDocChart).empty()) << c.body;
    }
  }
}

TEST_F(Gantt, BodiesAndParametersThatDoNotRead) {
  // id_param travels as text but must be a whole number in full: a trailing letter, nothing at
  // all, a leading space, a fraction and a value beyond 64 bits (the largest signed one is
  // 9223372036854775807) are all refused.
  for (const char* param : {"7a", "", " 7", "1.5", "99999999999999999999"}) {
    auto r = Post("/getGantt", std::string(R"({"id_obj":"42","id_param":")") + param + R"("})");
    EXPECT_EQ(r.status, 422) << param;
    EXPECT_EQ(r.Code(), 4005) << param;
    EXPECT_EQ(r.Msg(), "Предоставлен неправильный параметр id_param") << param;
    EXPECT_EQ(r.Errors().size(), 1u) << param;
  }
  // These fail one step earlier, while the body is decoded: a number where text is expected, text
  // that is not JSON, and an array as id_obj. The code is therefore 4006 and not 4005.
  for (const char* body : {R"({"id_obj":"42","id_param":7})", "nonsense", R"({"id_org":null,"id_obj":[]})"}) {
    auto r = Post("/getGantt", body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_EQ(r.Code(), 4006) << body;
    EXPECT_EQ(r.Msg(), "Предоставлен недопустимый json") << body;
    EXPECT_EQ(r.Errors().size(), 1u) << body;
  }
  // Neither group of refusals may have reached the database.
  EXPECT_TRUE(db_->Calls(kServiceChart).empty());
  EXPECT_TRUE(db_->Calls(kDocChart).empty());
}

TEST_F(Gantt, TheChartAnswered) {
  const std::string body = R"({"id_obj":"42","id_param":"7"})";
  // With nothing scripted the answer consists of defaults alone. The comparison is on text, so it
  // fixes the order of the keys too.
  EXPECT_EQ(Json(Post("/getGantt", body).body),
            R"({"code":0,"result":{"allowAdd":false,"axis":[],"grid":true,"highlightOnHover":true,"isMagnetic":true,)"
            R"("rowHeight":40,"rowLabelWidth":200,"rows":[],"tooltipFormat":"{start} - {end} продолжительность {duration}"}})");
  // Values that are present win over defaults even when they are zero or false: rowHeight stays 0
  // instead of 40. The unknown x is dropped, each bar gains a null menu, and undo and idVersion,
  // absent from the default chart, appear once the function returns them.
  db_->ScriptResult(kServiceChart, R"({"rowHeight":0,"grid":false,"undo":false,"idVersion":"","x":1,
    "rows":[{"id":"r1","label":"Ряд","bars":[{"id":"b1","label":"Смена","barStart":"d1","barEnd":"d2","group":"g"}]}]})");
  EXPECT_EQ(Json(Post("/getGantt", body).Result()),
            R"({"allowAdd":false,"axis":[],"grid":false,"highlightOnHover":true,"isMagnetic":true,"rowHeight":0,)"
            R"("rowLabelWidth":200,"rows":[{"id":"r1","label":"Ряд","bars":[{"id":"b1","label":"Смена","barStart":"d1",)"
            R"("barEnd":"d2","group":"g","menu":null}]}],"tooltipFormat":"{start} - {end} продолжительность {duration}",)"
            R"("undo":false,"idVersion":""})");
}

TEST_F(Gantt, ChartsThatCannotBeRead) {
  const std::string body = R"({"id_obj":"42","id_param":"7"})";
  // A number sent as text does not decode, so the whole chart is refused with a general message
  // and the cause in errors.
  db_->ScriptResult(kServiceChart, R"({"rowHeight":"40"})");
  auto undecoded = Post("/getGantt", body);
  EXPECT_EQ(undecoded.Code(), 4000);
  EXPECT_EQ(undecoded.Msg(), "Не удалось получить информацию для построения графика Ганта");
  EXPECT_EQ(undecoded.Errors().size(), 1u);
  // A plain raise is meant for the user: its text becomes the message and no errors are listed.
  // With XX000, PostgreSQL's internal error, the message is a general one and the database's text
  // moves to errors.
  db_->ScriptRaise(kServiceChart, "Нет доступа");
  EXPECT_EQ(Json(Post("/getGantt", body).body), R"({"code":4002,"msg":"Нет доступа"})");
  db_->ScriptRaise(kServiceChart, "сломалось", "XX000");
  auto failed = Post("/getGantt", body);
  EXPECT_EQ(failed.Code(), 4002);
  EXPECT_EQ(failed.Msg(), "Не удалось получить составляющие для отображения графика");
  EXPECT_EQ(failed.Errors(), std::vector<std::string>{"сломалось"});
}

TEST_F(Gantt, EachActionNamesItsKind) {
  const std::pair<const char*, const char*> actions[] = {{"/click", "click"},         {"/commit", "commit"},
                                                         {"/context-menu", "contextMenu"}, {"/drag", "drag"},
                                                         {"/undo", "undo"},           {"/undoAll", "undoAll"}};
  for (const auto& base : kBothVersions) {
    for (const auto& [path, kind] : actions) {
      // The body's own typeChange "x" must lose to the kind of the route, and the unknown key must
      // not reach the function. Everything left out is passed on as an empty or null value.
      auto r = Post(path, R"({"idObj":"o","typeChange":"x","idVersion":"v3","unknown":1})", base);
      EXPECT_EQ(Json(r.body), R"({"code":0,"result":{}})") << path;
      auto expected = boost::json::parse(
          R"({"idObj":"o","idService":"","idGrown":"","params":null,"menu":{"id":"","type":"","title":""},)"
          R"("changedMainBar":{"label":"","barStart":null,"barEnd":null,"group":"","menu":null},"idVersion":"v3"})");
      // Filled in per route; the rest of the expected parameters is the same for all six.
      expected.as_object()["typeChange"] = kind;
      EXPECT_EQ(LastCall(kSave), (boost::json::object{{"params", expected}, {"id_pers", user_}})) << path;
    }
  }
  // A wrong type in any of these fields refuses the whole body. Unlike getGantt, the answer
  // carries no errors list.
  for (const char* body : {"nonsense", R"({"idObj":1})", R"({"barJoinWithRight":"yes"})", R"({"changedBars":{}})"}) {
    auto r = Post("/click", body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_EQ(Json(r.body), R"({"code":4006,"msg":"Предоставлен недопустимый json"})") << body;
  }
}

// On this route a warning becomes code 2000 and a success 1000, with the text moved from the
// result to msg. A warning goes first and leaves the success in the result; 5 turns into "5"; info
// and error are not notices. Other actions return the same keys untouched. The remaining keys come
// back sorted, nested ones too.
TEST_F(Gantt, TheContextMenuAloneReadsNotices) {
  struct Case {
    const char* path;
    const char* result;
    const char* answer;
  } cases[] = {
      {"/context-menu", R"({"warning":"W","success":"S","x":1})", R"({"code":2000,"msg":"W","result":{"success":"S","x":1}})"},
      {"/context-menu", R"({"success":"S"})", R"({"code":1000,"msg":"S","result":{}})"},
      {"/context-menu", R"({"info":"I","error":"E","b":{"z":1,"a":2}})", R"({"code":0,"result":{"b":{"a":2,"z":1},"error":"E","info":"I"}})"},
      {"/context-menu", R"({"warning":5})", R"({"code":2000,"msg":"5","result":{}})"},
      {"/click", R"({"warning":"W"})", R"({"code":0,"result":{"warning":"W"}})"},
      {"/drag", R"({"success":"S","error":"E"})", R"({"code":0,"result":{"error":"E","success":"S"}})"},
  };
  for (const auto& c : cases) {
    db_->ScriptResult(kSave, c.result);
    EXPECT_EQ(Json(Post(c.path, "{}").body), c.answer) << c.path << " " << c.result;
  }
}

TEST_F(Gantt, RefusalsAreWarnings) {
  const std::string both = R"({"idService":"S","idPrmt":"P"})";
  db_->ScriptRaise(kSave, "M");
  // A refused drag tells the chart which row to reload, {"S":{"reload":["P"]}}, and this needs
  // both idService and idPrmt. With either one missing, or for a click, the result is null.
  EXPECT_EQ(Json(Post("/drag", both).body), R"({"code":2000,"msg":"M","result":{"S":{"reload":["P"]}}})");
  EXPECT_EQ(Json(Post("/drag", R"({"idPrmt":"P"})").body), R"({"code":2000,"msg":"M","result":null})");
  EXPECT_EQ(Json(Post("/drag", R"({"idService":"S"})").body), R"({"code":2000,"msg":"M","result":null})");
  EXPECT_EQ(Json(Post("/click", both).body), R"({"code":2000,"msg":"M","result":null})");
  // An internal error is answered with a fixed text, so the database's own message does not reach
  // the user here.
  db_->ScriptRaise(kSave, "сломалось", "XX000");
  EXPECT_EQ(Json(Post("/commit", "{}").body), R"({"code":2000,"msg":"не удалось применить изменения графика","result":null})");
  // Valid JSON is not enough: an array, a string or an SQL null instead of an object is answered
  // as a warning as well.
  for (const char* result : {"[1]", "\"text\"", "null"}) {
    // Drops the raise scripted above and the result of the previous round.
    db_->ClearScripts();
    if (std::string_view(result) == "null")
      db_->ScriptNull(kSave);
    else
      db_->ScriptResult(kSave, result);
    EXPECT_EQ(Json(Post("/undo", "{}").body), R"({"code":2000,"msg":"некорректный json из процедуры обработки","result":null})")
        << result;
  }
}

TEST_F(Gantt, ADatabaseThatCannotBeReached) {
  auto& config = *settings::ProcessConfig();
  settings::Database gone;
  gone.Id = "gone";
  gone.Host = "127.0.0.1";
  // Nothing listens on this port, so connecting fails; the handlers meet the error before any
  // function is called.
  gone.Port = ClosedPort();
  gone.User = "postgres";
  gone.Base = "gone";
  gone.MaxConns = 1;
  config.Opts().Databases.push_back(gone);
  // With several tenants the database comes from the request's host: "gone.example" leads to the
  // entry with the id "gone".
  config.Opts().MultiTenants = true;
  // Calls the handler directly, past the router and the middlewares, so the path is arbitrary and
  // the user id has to be set by hand.
  auto call = [&](httpserver::Handler handler, std::string body) {
    httpserver::Request req{"POST", "/api/v2/gantt/x", {{"Host", "gone.example"}}, std::move(body), kDefaultIP};
    httpserver::Context c(std::move(req), {});
    c.Set(httpserver::keys::kUserId, user_);
    handler.fn(c);
    return c.AnswerState().body;
  };
  auto& program = kit_->Program();
  for (auto make : {api::gantt::ActionClick, api::gantt::ActionDrag, api::gantt::ActionContextMenu})
    EXPECT_EQ(call(make(program), "{}"), R"({"code":2000,"msg":"возникла ошибка при подключении к базе данных","result":null})");
  // The same failure answers differently by route: the actions give a 2000 warning without
  // details, the chart an error 4001 with one entry in errors.
  auto chart = boost::json::parse(call(api::gantt::GetGantt(program), R"({"id_obj":"42","id_param":"7"})"));
  EXPECT_EQ(chart.at("code"), 4001);
  EXPECT_EQ(chart.at("errors").as_array().size(), 1u);
}

}  // namespace
}  // namespace tarvik::testing
