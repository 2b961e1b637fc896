// The kiosk routes through both route tables against the fixture's tile tree: levels with their
// conditions, fillings and actions, procs and their control maps, the access checks, the
// operation tasks, and requests side by side on a pool of two.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "internal/server/dbpg/registry.h"
#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// This message comes with code 4002 when a dynamic filling fails, and the reason stands in the
// errors list. A failing condition answers with code 4000 and another text, so the two kinds of
// failure can be told apart.
constexpr const char* kLoadFailed = "Возникла ошибка при загрузке";

// The caller starts as an administrator, which skips the key and card checks. Tests about those
// checks call NotAdmin first and then grant the key and the card step by step.
class Kiosk : public WorkspaceTest {
protected:
  void SetUp() override { Start(4); }
  // The pool size is a parameter so that a derived fixture can run the same preparation on a
  // smaller pool without opening the workspace twice.
  void Start(int maxConns) {
    OpenWorkspace("kiosk", maxConns);
    db_->Exec("insert into test_admins values ($1::uuid)", {user_});
  }
  // Empties the whole table, so from here on a request has to pass the agent key check and then
  // the card check.
  void NotAdmin() { db_->Exec("delete from test_admins"); }
  // An empty path asks for a level, since "/kiosk" itself is that route; "/execute" with the
  // default base becomes "/api/v2/kiosk/execute".
  Reply Post(const std::string& path, const std::string& body, const std::string& base = "/api/v2") {
    return As("POST", base + "/kiosk" + path, body);
  }
  // The tiles of an answer, each as its JSON text.
  static std::vector<std::string> Tiles(const Reply& r) {
    std::vector<std::string> out;
    const auto& tiles = r.Result().at("tiles");
    // Null tiles and an empty array both give an empty vector here. A test that must tell them
    // apart compares the JSON of the whole result instead.
    if (tiles.is_null()) return out;
    for (const auto& t : tiles.as_array()) out.push_back(Json(t));
    return out;
  }
  // Replaces the whole config and keeps none of its former keys. To add one key to an existing
  // config, merge it in SQL with the || operator, as ExecutingATile does.
  void SetConfig(int id, const std::string& json) {
    db_->Exec("update parameter_kiosk set config = $2::jsonb where id_prmt = $1::bigint", {std::to_string(id), json});
  }
};

TEST_F(Kiosk, TheRootLevelForAnAdministrator) {
  for (const auto& base : kBothVersions) {
    auto r = Post("", "{}", base);
    ASSERT_EQ(r.Code(), 0) << base << " " << r.Msg() << " " << Json(r.body);
    // Comparing the whole text also fixes the order of the keys and shows that a tile carries no
    // "disabled" or "action" key when it has nothing to say there.
    EXPECT_EQ(Json(r.Result()), R"({"id":"","idPrev":"","tiles":[{"id":"1","caption":"Склад","icon":""},)"
                                R"({"id":"2","caption":"Самозаполнение","icon":""}]})");
  }
  EXPECT_TRUE(db_->Calls("КИОСК Проверка ключа").empty());  // an administrator needs no key
}

TEST_F(Kiosk, ALevelWithConditionsFillingsAndActions) {
  auto r = Post("", R"({"id":"1","idOrg":"O","cardCode":"C","agentId":"A"})");
  ASSERT_EQ(r.Code(), 0) << r.Msg() << " " << Json(r.body);
  EXPECT_EQ(r.Result().at("id").as_string(), "1");
  EXPECT_EQ(r.Result().at("idPrev").as_string(), "");
  // The order matters: the rows of a filling stand where their tile would be, so 17 itself is
  // replaced by 17#a and 17#b between 16 and 13. Tile 15 is absent because it is hidden, while 12
  // and 14 stay in the list as disabled. The link of 18 shows the caller's organisation O twice
  // and leaves the longer name :idGrownX as it was written.
  std::vector<std::string> want = {
      R"({"id":"11","caption":"Одиннадцать","icon":""})",
      R"({"id":"12","caption":"Двенадцать","icon":"","disabled":true})",
      R"({"id":"14","caption":"Четырнадцать","icon":"","disabled":true})",
      R"({"id":"16","caption":"Шестнадцать","icon":"","action":"exec"})",
      R"({"id":"17#a","caption":"Ячейка A","icon":""})",
      R"({"id":"17#b","caption":"Ячейка B","icon":"cell","disabled":true,"selected":true})",
      R"({"id":"13","caption":"Тринадцать","icon":""})",
      R"({"id":"18","caption":"Ссылка","icon":"link","action":"/s?org=O&b=:idGrownX/O"})",
  };
  EXPECT_EQ(Tiles(r), want);
  EXPECT_EQ(LastArg("КИОСК ячейки", "userId"), user_);
  EXPECT_EQ(LastArg("КИОСК ячейки", "code_card"), "C");
  // The same request value has two names: idOrg reaches the filling as id_grown and the proc as
  // idGrown. The card likewise arrives as code_card here and as cardCode in the proc.
  EXPECT_EQ(LastArg("КИОСК ячейки", "id_grown"), "O");
  // The level's own proc ran with the caller's values.
  EXPECT_EQ(LastArg("proc 1", "userId"), user_);
  EXPECT_EQ(LastArg("proc 1", "cardCode"), "C");
  EXPECT_EQ(LastArg("proc 1", "idGrown"), "O");

  r = Post("", R"({"id":"16"})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  // The way back is the parent in the tile tree: 16 hangs under 1, whereas 1 is at the top and
  // gave an empty idPrev above.
  EXPECT_EQ(r.Result().at("idPrev").as_string(), "1");
}

TEST_F(Kiosk, TheProcsControlMapDecidesTheAnswer) {
  // The cases fix the precedence of the control keys. An error gives 4000 even beside a warning, a
  // warning gives 2000 even beside a success, and a success alone gives 1000. An error that is not
  // a string is turned into text, so 5 becomes "5" and 2.5 gets sixteen decimals, while an object
  // leaves the message empty. JSON null counts as having no control map, but a JSON string is a
  // decoding error.
  struct Case {
    const char* name;
    // A function rather than a plain value, so that the script is installed when the loop reaches
    // the case and not while the table is being built.
    std::function<void()> script;
    int64_t code;
    const char* msg;
    bool withTiles;
  } cases[] = {
      {"warning and success", [&] { db_->ScriptResult("proc 1", R"({"success":"s","warning":"w"})"); }, 2000, "w", true},
      {"success", [&] { db_->ScriptResult("proc 1", R"({"success":"s","x":1})"); }, 1000, "s", true},
      {"an integer error", [&] { db_->ScriptResult("proc 1", R"({"error":5,"warning":"w"})"); }, 4000, "5", false},
      {"a fraction", [&] { db_->ScriptResult("proc 1", R"({"error":2.5})"); }, 4000, "2.5000000000000000", false},
      {"an object error", [&] { db_->ScriptResult("proc 1", R"({"error":{}})"); }, 4000, "", false},
      {"no object", [&] { db_->ScriptResult("proc 1", R"("x")"); }, 4000, "json: cannot decode string into map", false},
      {"JSON null", [&] { db_->ScriptResult("proc 1", "null"); }, 0, "", true},
      {"a raise", [&] { db_->ScriptRaise("proc 1", "сломалось"); }, 4000, "Возникла ошибка при исполнении", false},
  };
  for (const auto& c : cases) {
    // Removes what the previous case installed, so that a case cannot pass on the strength of its
    // predecessor's script.
    db_->ClearScripts();
    c.script();
    auto r = Post("", R"({"id":"1"})");
    EXPECT_EQ(r.Code(), c.code) << c.name;
    EXPECT_EQ(r.Msg(), c.msg) << c.name;
    // An error drops the result key altogether, whereas a warning or a success still delivers the
    // level along with its message.
    EXPECT_EQ(r.body.as_object().contains("result"), c.withTiles) << c.name;
    if (c.withTiles) {
      EXPECT_EQ(Tiles(r).size(), 8u) << c.name;
    }
  }
  // Relies on the raise of the last case still being in force, so that case has to stay at the end
  // of the table. The client sees a general message and finds the text of the raise in the errors.
  EXPECT_EQ(Post("", R"({"id":"1"})").Errors(), std::vector<std::string>{"сломалось"});
}

TEST_F(Kiosk, MovingBackRunsNoProcAndAHiddenLevelHasNoTiles) {
  // The error is scripted as a tripwire: if the proc ran on the way back, the answer would be 4000
  // and the next assertion would fail.
  db_->ScriptResult("proc 16", R"({"error":"не сюда"})");
  auto r = Post("", R"({"id":"16","backward":true})");
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  // Level 16 has nothing to show, and that is sent as null rather than as an empty array.
  EXPECT_EQ(Json(r.Result()), R"({"id":"16","idPrev":"1","tiles":null})");
  EXPECT_TRUE(db_->Calls("proc 16").empty());
}

TEST_F(Kiosk, FillingsThatNeverEndAreRefused) {
  // The filling under tile 2 gives a row that names the same filling again. This is recognised as
  // nesting in itself and has its own error text, apart from the depth limit tested below.
  auto r = Post("", R"({"id":"2"})");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), kLoadFailed);
  EXPECT_EQ(r.Errors(), std::vector<std::string>{R"(динамическое заполнение "КИОСК самозаполнение" вложено само в себя)"});

  // Nine fillings, each giving a row of the next: the ninth is one too deep.
  for (int i = 1; i <= 9; ++i) {
    SetText("глубина " + std::to_string(i),
            "select 'd" + std::to_string(i) + "' as id, 'D' as caption, '{\"dynamicFilling\":\"глубина " +
                std::to_string(i + 1) + "\"}'::jsonb as config");
  }
  // Tile 31 starts the chain: it names "глубина 1", whose row d1 names "глубина 2", and so on. The
  // ninth text would name a tenth that is not defined here, but the answer is already refused at
  // the ninth.
  db_->Exec(R"(insert into parameter_kiosk values (3, 'Глубина', null, null, null, null, 3),
               (31, 'D', '{"dynamicFilling":"глубина 1"}', null, null, 3, 1))");
  r = Post("", R"({"id":"3"})");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Errors(), std::vector<std::string>{R"(превышена глубина вложенности динамических заполнений (8): "глубина 9")"});

  // Eight nest well.
  SetText("глубина 8", "select 'd8' as id, 'Восьмая' as caption");
  r = Post("", R"({"id":"3"})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  // With the eighth filling giving a row without a config, the chain ends inside the limit. The
  // rows d1 to d7 were each replaced by the rows of their own filling, so d8 is the one tile left,
  // under the id its row gave.
  EXPECT_EQ(Tiles(r), std::vector<std::string>{R"({"id":"d8","caption":"Восьмая","icon":""})"});
}

TEST_F(Kiosk, FillingFailuresAndBareFillingRows) {
  // The text of the raise reaches the client in the errors, beside the general load message.
  db_->ScriptRaise("КИОСК ячейки", "нет ячеек");
  auto r = Post("", R"({"id":"1"})");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), kLoadFailed);
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"нет ячеек"});

  SetText("КИОСК ячейки", "");
  r = Post("", R"({"id":"1"})");
  EXPECT_EQ(r.Code(), 4002);
  // The number of errors is checked and not the wording, since the wording is no part of what this
  // test fixes.
  EXPECT_EQ(r.Errors().size(), 1u);

  // Rows without "disabled" and "is_endpoint": enabled and no end tile, whatever their proc.
  SetText("КИОСК ячейки", R"(select '17#z' as id, 'Z' as caption, '{"proc":"1"}'::jsonb as config)");
  r = Post("", R"({"id":"1"})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  // Index 4 is the place of the filling in this level, after 11, 12, 14 and 16. The config of the
  // row holds a proc, yet the tile gets neither an action nor a disabled mark.
  EXPECT_EQ(Tiles(r)[4], R"({"id":"17#z","caption":"Z","icon":""})");

  // A failing condition ends the whole fill.
  SetConfig(11, R"({"view":"no_such_column"})");
  // The filling works again since the text set above, so the error that follows can come from the
  // condition of tile 11 alone.
  r = Post("", R"({"id":"1"})");
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при получении");
  EXPECT_EQ(r.Errors().size(), 1u);
}

TEST_F(Kiosk, NonAdministratorsNeedAKeyAndAnAllowedCard) {
  NotAdmin();
  // One body serves every request of this test, so a change in the answer comes from the rows
  // added to the database between the requests.
  const std::string body = R"({"agentId":"K","cardCode":"C","idOrg":"O"})";
  auto r = Post("", body);
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при проверке ключа агента");
  // An unknown key gives no errors list, so this answer cannot be told from the one for a key
  // query that fails, tested at the end.
  EXPECT_TRUE(r.Errors().empty());
  EXPECT_EQ(LastArg("КИОСК Проверка ключа", "key"), "K");

  db_->Exec("insert into test_kiosk_keys values ('K')");
  r = Post("", body);
  EXPECT_EQ(r.Code(), 4002);
  // Now that the key is known, the request gets as far as the second check, which asks about the
  // user, the card and the organisation together.
  EXPECT_EQ(r.Msg(), "Доступ к организации с данной карты запрещен");
  EXPECT_EQ(LastArg("КИОСК Проверка организации", "id_pers"), user_);
  EXPECT_EQ(LastArg("КИОСК Проверка организации", "code_card"), "C");
  EXPECT_EQ(LastArg("КИОСК Проверка организации", "id_org"), "O");

  db_->Exec("insert into test_kiosk_cards values ($1::uuid, 'C', 'O')", {user_});
  r = Post("", body);
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(Tiles(r).size(), 2u);

  // The key is still registered, but the query fails. The client gets the same refusal as for an
  // unknown key and does not see the text of the raise.
  db_->ScriptRaise("КИОСК Проверка ключа", "ключи недоступны");
  r = Post("", body);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при проверке ключа агента");
  EXPECT_TRUE(r.Errors().empty());
}

TEST_F(Kiosk, BodiesAndTheCallersId) {
  // Broken JSON, a string for the boolean "backward", a number for "id", an array and an empty
  // body are refused alike, with HTTP status 422 and code 4006.
  for (const char* body : {"x", R"({"backward":"yes"})", R"({"id":1})", "[]", ""}) {
    auto r = Post("", body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_EQ(r.Code(), 4006) << body;
    EXPECT_EQ(r.Errors().size(), 1u) << body;
  }
  // A userId in the body has no effect: the proc receives the id of the signed-in user.
  auto r = Post("", R"({"id":"1","userId":"00000000-0000-0000-0000-000000000000"})");
  ASSERT_EQ(r.Code(), 0);
  EXPECT_EQ(LastArg("proc 1", "userId"), user_);
}

TEST_F(Kiosk, ExecutingATile) {
  db_->ScriptResult("proc 16", R"({"warning":"w","redirectId":"1","success":"s","b":{"z":1,"a":2}})");
  auto r = Post("/execute", R"({"id":"16"})");
  EXPECT_EQ(r.Code(), 2000);
  EXPECT_EQ(r.Msg(), "w");
  // The warning outranks the success, and both leave the result because they became the code and
  // the message. What remains is sorted by key at each depth, so z and a inside "b" change places.
  EXPECT_EQ(Json(r.Result()), R"({"b":{"a":2,"z":1},"redirectId":"1"})");

  db_->ScriptResult("proc 16", R"({"success":"Принято","action":"/a"})");
  r = Post("/execute", R"({"id":"16"})", "/api/v3");
  EXPECT_EQ(r.Code(), 1000);
  EXPECT_EQ(Json(r.Result()), R"({"action":"/a"})");

  db_->ScriptResult("proc 16", R"({"error":"нельзя","action":"/a"})");
  r = Post("/execute", R"({"id":"16"})");
  // With an error the result is left out, even though the proc also gave an action.
  EXPECT_EQ(Json(r.body), R"({"code":4000,"msg":"нельзя"})");

  // A produced tile runs the proc of its tile with the row key, under that tile's edit condition.
  r = Post("/execute", R"({"id":"17#a#x"})");
  // The id is split at "#": 17 names the tile and "a" is the row key. The further part "x" does
  // not become part of idRow.
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(Json(r.Result()), "{}");
  EXPECT_EQ(LastArg("proc 17", "idRow"), "a");
  // The run just above already recorded a call of proc 17. Without clearing it the check below
  // that the proc did not run would fail.
  db_->ClearCalls();
  // Merging keeps the proc and the filling of tile 17 and adds the edit condition, so the
  // condition is what stops the proc.
  db_->Exec(R"(update parameter_kiosk set config = config || '{"edit":"false"}' where id_prmt = 17)");
  r = Post("/execute", R"({"id":"17#a"})");
  EXPECT_EQ(Json(r.body), R"({"code":0,"result":{}})");
  EXPECT_TRUE(db_->Calls("proc 17").empty());

  // No proc: the plain answer with an empty object.
  r = Post("/execute", R"({"id":"11"})");
  EXPECT_EQ(Json(r.body), R"({"code":0,"result":{}})");
}

TEST_F(Kiosk, TheProcsOfTilesNotOfferedDoNotRun) {
  // The key and the card are both granted here, so it is the conditions of the tiles that hold the
  // procs back and not the access checks.
  NotAdmin();
  db_->Exec("insert into test_kiosk_keys values ('K')");
  db_->Exec("insert into test_kiosk_cards values ($1::uuid, 'C', 'O')", {user_});
  const std::string caller = R"("agentId":"K","cardCode":"C","idOrg":"O")";
  // 13: "view" false; 14: bind -1; 15: visible 0; 12: "edit" false.
  for (int id : {12, 13, 14, 15}) {
    auto config = R"({"proc":"public.test_stub('proc )" + std::to_string(id) + R"(', '{}')::text"})";
    // Dropping the opening brace with substr(1) lets a new key be put in front: {"proc":...}
    // becomes {"edit":"false","proc":...}.
    if (id == 12) config = R"({"edit":"false",)" + config.substr(1);
    if (id == 13) config = R"({"view":"false",)" + config.substr(1);
    SetConfig(id, config);
  }
  // The last id stands for a row under the hidden tile 15, which must be held back just as its
  // tile is.
  for (const char* id : {"12", "13", "14", "15", "15#r"}) {
    auto r = Post("/execute", "{\"id\":\"" + std::string(id) + "\"," + caller + "}");
    EXPECT_EQ(Json(r.body), R"({"code":0,"result":{}})") << id;
    // Opening such a tile as a level is another way to its proc. It answers with code 0 as well,
    // and the check after the loop shows that no proc ran.
    r = Post("", "{\"id\":\"" + std::string(id) + "\"," + caller + "}");
    EXPECT_EQ(r.Code(), 0) << id << " " << Json(r.body);
  }
  for (const char* proc : {"proc 12", "proc 13", "proc 14", "proc 15"}) EXPECT_TRUE(db_->Calls(proc).empty()) << proc;

  // An offered tile still runs, as does a produced tile of an offered one.
  db_->ScriptResult("proc 16", R"({"success":"Принято"})");
  auto r = Post("/execute", R"({"id":"16",)" + caller + "}");
  EXPECT_EQ(r.Code(), 1000) << Json(r.body);
  // Exactly one call shows that the conditions above do not block an offered tile and that the
  // proc is not run twice.
  EXPECT_EQ(db_->Calls("proc 16").size(), 1u);
  r = Post("/execute", R"({"id":"17#a",)" + caller + "}");
  EXPECT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(LastArg("proc 17", "idRow"), "a");
}

TEST_F(Kiosk, ExecutingChecksTheCardsOrganisationForNonAdministrators) {
  NotAdmin();
  db_->Exec("insert into test_kiosk_keys values ('K')");
  // The key is known but the card is not yet registered for the organisation, so this request
  // passes the first check and stops at the second.
  auto r = Post("/execute", R"({"id":"16","agentId":"K","cardCode":"C","idOrg":"O"})");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Доступ к организации с данной карты запрещен");
  EXPECT_TRUE(db_->Calls("proc 16").empty());

  db_->Exec("insert into test_kiosk_cards values ($1::uuid, 'C', 'O')", {user_});
  r = Post("/execute", R"({"id":"16","agentId":"K","cardCode":"C","idOrg":"O"})");
  EXPECT_EQ(r.Code(), 0) << r.Msg();
  // The count covers both requests, so one call means that the refused one left no trace.
  EXPECT_EQ(db_->Calls("proc 16").size(), 1u);
}

TEST_F(Kiosk, FindingAnOperationTask) {
  NotAdmin();
  // The two key tables hold different keys, V and K, so the answers show which of the tables this
  // route reads.
  db_->Exec("insert into test_vns_keys values ('V')");
  db_->Exec("insert into test_kiosk_keys values ('K')");
  db_->Exec("insert into test_oper_tasks values ('T-1', 'obj-1')");

  auto r = Post("/oper-task-find", R"({"code":"T-1","agentId":"K"})");
  EXPECT_EQ(r.Msg(), "Возникла ошибка при проверке ключа агента");  // the terminals' own keys
  EXPECT_EQ(LastArg("ВНС проверка ключа", "key"), "K");

  r = Post("/oper-task-find", R"({"code":"T-2","agentId":"V"})");
  // A missing task is an answer of its own with code 4002, and it has no errors list.
  EXPECT_EQ(Json(r.body), R"({"code":4002,"msg":"Задание не найдено"})");

  // Unlike the control map of a kiosk proc, a warning here stays in the data and the code remains
  // 0; an error still gives 4000. A NULL, a cell that holds no object and a query without rows all
  // end as an empty object. The cases that replace the text of the query come last, as such a text
  // no longer calls the scripted stub.
  struct Case {
    const char* name;
    std::function<void()> script;
    const char* want;
  } cases[] = {
      {"data with a warning", [&] { db_->ScriptResult("Поиск ОЗ данные", R"({"x":1,"warning":"w"})"); },
       R"({"code":0,"result":{"warning":"w","x":1}})"},
      {"NULL", [&] { db_->ScriptNull("Поиск ОЗ данные"); }, R"({"code":0,"result":{}})"},
      {"a number", [&] { db_->ScriptResult("Поиск ОЗ данные", "5"); }, R"({"code":0,"result":{}})"},
      {"an error", [&] { db_->ScriptResult("Поиск ОЗ данные", R"({"error":"E","x":1})"); }, R"({"code":4000,"msg":"E"})"},
      {"a numeric cell", [&] { SetText("Поиск ОЗ данные", "select 5 as data"); }, R"({"code":0,"result":{}})"},
      {"a date cell", [&] { SetText("Поиск ОЗ данные", "select current_date as data"); }, R"({"code":0,"result":{}})"},
      {"no row", [&] { SetText("Поиск ОЗ данные", "select '{}'::text where false"); }, R"({"code":0,"result":{}})"},
  };
  for (const auto& c : cases) {
    db_->ClearScripts();
    c.script();
    EXPECT_EQ(Json(Post("/oper-task-find", R"({"code":"T-1","agentId":"V"})").body), c.want) << c.name;
  }
  EXPECT_EQ(LastArg("Поиск ОЗ для ввода факта", "code"), "T-1");

  // A query that cannot run is reported as 4002 with its error, in contrast to a query that runs
  // and finds nothing.
  SetText("Поиск ОЗ данные", "select no_such_column");
  r = Post("/oper-task-find", R"({"code":"T-1","agentId":"V"})", "/api/v3");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Ошибка при получение данных ОЗ");
  EXPECT_EQ(r.Errors().size(), 1u);
}

TEST_F(Kiosk, RecordingAFact) {
  // The value is compared as the text the database received. A missing value is recorded as 0, the
  // same as an explicit 0, and negative numbers pass unchanged.
  struct Case {
    const char* body;
    const char* value;
  } cases[] = {{R"({"id":"obj-1","value":2.5})", "2.5"}, {R"({"id":"obj-1"})", "0"}, {R"({"id":"obj-1","value":0})", "0"},
               {R"({"id":"obj-1","value":-3})", "-3"}};
  for (const auto& c : cases) {
    auto r = Post("/oper-task-perform", c.body);
    ASSERT_EQ(r.Code(), 0) << c.body << " " << r.Msg();
    EXPECT_EQ(LastArg("Поиск ОЗ сохраниение факта", "value"), c.value) << c.body;
    EXPECT_EQ(LastArg("Поиск ОЗ сохраниение факта", "id_obj"), "obj-1");
  }
  db_->ScriptResult("Поиск ОЗ сохраниение факта", R"({"saved":true})");
  EXPECT_EQ(Json(Post("/oper-task-perform", R"({"id":"obj-1","value":1})", "/api/v3").body),
            R"({"code":0,"result":{"saved":true}})");

  // A number in quotes is not converted: it is refused as a malformed body with code 4006.
  auto r = Post("/oper-task-perform", R"({"id":"obj-1","value":"5"})");
  EXPECT_EQ(r.Code(), 4006);
  EXPECT_EQ(r.Errors().size(), 1u);

  db_->ScriptRaise("Поиск ОЗ сохраниение факта", "закрыто");
  r = Post("/oper-task-perform", R"({"id":"obj-1","value":1})");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Ошибка при сохранение факта ОЗ");
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"закрыто"});
}

// Four levels with a filling at once on a pool of two connections: each request holds two, and
// the fillings and conditions need no third one.
class KioskSmallPool : public Kiosk {
protected:
  // Calls Start directly and not Kiosk::SetUp, which would open the workspace with four
  // connections.
  void SetUp() override { Start(2); }
};

TEST_F(KioskSmallPool, RequestsSideBySideAllAnswerAndLeaveNothingLeased) {
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, so each thread writes its own element
  // and nothing is reallocated meanwhile. The initial -1 marks a request that gave no code.
  std::vector<int64_t> codes(4, -1);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { codes[i] = Post("", R"({"id":"1"})").Code(); });
  // The joins have to come before the codes are read and the pool is counted, as a running request
  // could still hold connections.
  for (auto& t : threads) t.join();
  EXPECT_EQ(codes, std::vector<int64_t>(4, 0));

  // Every connection the requests opened is idle again, and never more than the pool's two.
  auto pool = dbpg::GetPool("main");
  ASSERT_TRUE(pool);
  EXPECT_LE((*pool)->OpenConnections(), 2);
  // Equal counts mean that no connection is still leased, however many the pool chose to open.
  EXPECT_EQ((*pool)->IdleConnections(), (*pool)->OpenConnections());
}

// The routes alone, their middlewares passing through.
TEST(KioskAlone, AFailingAdministratorQueryAnswersTheError) {
  // A plain test without the Kiosk fixture: it builds its own database, program and router.
  auto db = TestDatabase::Create("kiosk_alone");
  FakeProgram program(ConfigureMainDatabase(*db), false);
  httpserver::Router router;
  auto v2 = router.Group("/api/v2");
  api::v2::RegisterRoutes(program, v2);
  // Replaces the role function in this test's own database, so that the question whether the
  // caller is an administrator raises.
  db->Exec(R"(create or replace function pperson.is_in_admins_role(p_id_user text) returns boolean
              language plpgsql as $$ begin raise exception 'роли недоступны'; end $$)");
  // The three routes give the same answer to an empty object, which shows that the administrator
  // question comes before the key check and the search for a task.
  for (const char* path : {"/api/v2/kiosk", "/api/v2/kiosk/execute", "/api/v2/kiosk/oper-task-find"}) {
    httpserver::Request req{"POST", path, {}, "{}", "10.0.0.1"};
    httpserver::Context c(std::move(req), {});
    // The request goes straight into the router, without a network connection, and the answer is
    // read back from the context.
    router.Serve(c);
    EXPECT_EQ(c.AnswerState().body,
              R"({"code":4002,"msg":"Возникла ошибка при выполнении запроса","errors":["роли недоступны"]})")
        << path;
  }
}

}  // namespace
}  // namespace tarvik::testing
