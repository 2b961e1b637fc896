// Registry filter presets through the v3 route table with the real middlewares, against the
// table hardfilter: who sees and may change what, the rows each change leaves, the refusals,
// the time limit and the rollback of a failed change.

#include <gtest/gtest.h>

#include <thread>

#include "internal/server/api/v3/registry/registry.h"
#include "tests/internal/server/api/v2/workspace_kit.h"
#include "tests/internal/server/doc/router_kit.h"

namespace tarvik::testing {
namespace {

using namespace std::chrono_literals;

// A and B are ordinary users, while M may work with shared presets: set-shared is refused to A and
// succeeds for M.
const std::string kA = "a0000000-0000-4000-8000-00000000000a";
const std::string kB = "b0000000-0000-4000-8000-00000000000b";
const std::string kM = "c0000000-0000-4000-8000-00000000000c";
// The keys stand in the order in which answers write them, since answers are compared as text. The
// jsonb column keeps them in another order.
const std::string kFilter = R"({"Подписан":[{"condition":"equal","type":"text","value":"Да","colComparer":false}]})";

// The tests rest on three kinds of hardfilter rows. A root has an owner and no parent. A marker
// has the root as parent and no owner, and its presence makes the root shared. A copy has the
// marker as parent and belongs to one user, whose default mark it carries. So the default of an
// unshared preset sits on the root, and that of a shared one on the user's copy.
class Presets : public WorkspaceTest {
protected:
  void SetUp() override {
    OpenWorkspace("presets", 6);
    db_->Exec("select test_registry_filter_users()");
  }

  httpserver::Header Token(const std::string& who) { return kit_->Bearer(who, "6f1c1b4e-4b7e-4a53-9b1e-6e0c7f9e2a11"); }
  Reply Call(const std::string& who, const std::string& method, const std::string& path, const std::string& body = {}) {
    return kit_->Send(method, "/api/v3/registry" + path, body, {Token(who)});
  }
  // Returns the new root's id. SetDefault, SetShared and List work in class 7, so a preset made in
  // another class is out of their reach.
  std::string Create(const std::string& who, const std::string& name, int64_t cls = 7) {
    auto r = Call(who, "POST", "/" + std::to_string(cls) + "/presets", R"({"name":")" + name + R"(","hardFilter":)" + kFilter + "}");
    EXPECT_EQ(r.Code(), 0) << Json(r.body);
    return std::string(r.Result().at("id").as_string());
  }
  Reply SetDefault(const std::string& who, const std::string& id, bool on = true) {
    return Call(who, "POST", "/7/presets/" + id + "/set-default", on ? R"({"default":true})" : R"({"default":false})");
  }
  Reply SetShared(const std::string& who, const std::string& id, bool on = true) {
    // Switching off sends an empty object, which shows that a missing "shared" counts as false.
    return Call(who, "POST", "/7/presets/" + id + "/set-shared", on ? R"({"shared":true})" : R"({})");
  }
  // The list as "id default shared" lines.
  std::vector<std::string> List(const std::string& who) {
    auto r = Call(who, "GET", "/7/presets");
    EXPECT_EQ(r.Code(), 0);
    std::vector<std::string> out;
    for (const auto& p : r.Result().as_array()) {
      const auto& o = p.as_object();
      // Testing for the key is enough, because answers leave a flag out when it is false.
      out.push_back(std::string(o.at("id").as_string()) + (o.contains("default") ? " default" : "") +
                    (o.contains("shared") ? " shared" : ""));
    }
    return out;
  }
  // Every row as "id parent owner default".
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    // False sorts before true, so roots come first, then markers, then copies, and expected rows
    // can be listed in that order although the ids are random. The id only settles ties within a
    // kind.
    for (const auto& r : db_->Query("select id::text, coalesce(id_parent::text, '-'), coalesce(id_prsn::text, '-'), "
                                    "is_default::text from hardfilter order by id_parent is not null, id_prsn is not null, id"))
      out.push_back(*r[0] + " " + *r[1] + " " + *r[2] + " " + *r[3]);
    return out;
  }
  std::string Scalar(const std::string& sql, const std::string& arg = {}) {
    return arg.empty() ? db_->Scalar(sql) : db_->Scalar(sql, {arg});
  }
  std::string MarkerOf(const std::string& root) {
    // The missing owner singles out the marker. Copies don't match, as they hang from the marker
    // and not from the root.
    return Scalar("select id::text from hardfilter where id_parent = $1::uuid and id_prsn is null", root);
  }
  // A's root R, A's default, shared by M: the marker and A's default copy.
  struct Shared {
    std::string root, marker, copyA;
  };
  // Builds the state several tests start from: an unmarked root, its marker, and A's copy with the
  // default mark. M does the sharing, yet the answer carries the id of the owner's copy.
  Shared SharedDefaultOfA() {
    Shared s;
    s.root = Create(kA, "R");
    EXPECT_EQ(SetDefault(kA, s.root).Code(), 0);
    auto r = SetShared(kM, s.root);
    EXPECT_EQ(r.Code(), 0) << Json(r.body);
    s.marker = MarkerOf(s.root);
    s.copyA = Scalar("select id::text from hardfilter where id_parent = $1::uuid", s.marker);
    EXPECT_EQ(std::string(r.Result().at("id").as_string()), s.copyA);
    return s;
  }
};

TEST_F(Presets, AClassWithoutPresetsListsEmpty) {
  EXPECT_EQ(Json(Call(kA, "GET", "/5/presets").body), R"({"code":0,"result":[]})");
}

TEST_F(Presets, CreatingAnswersTheNewRootOfTheCaller) {
  // The name is cleaned and not refused: the script element goes with its text, the b element
  // stays. The unknown key "extra" is ignored.
  auto r = Call(kA, "POST", "/7/presets", R"({"name":"<b>x</b><script>y</script>","hardFilter":)" + kFilter + R"(,"extra":1})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  const std::string id(r.Result().at("id").as_string());
  EXPECT_EQ(Json(r.body), R"({"code":0,"result":{"id":")" + id + R"(","name":"<b>x</b>","hardFilter":)" + kFilter + "}}");
  EXPECT_EQ(Rows(), std::vector<std::string>{id + " - " + kA + " false"});
  // jsonb reorders the keys of an object, hence the different order from the text that was sent.
  EXPECT_EQ(Scalar("select hardfilter::text from hardfilter"), R"({"Подписан": [{"type": "text", "value": "Да", "condition": "equal", "colComparer": false}]})");
  // A name that cleans to nothing is stored empty and left out; an empty filter is a filter.
  auto blank = Call(kA, "POST", "/7/presets", R"({"name":"<script>x</script>","hardFilter":{}})");
  ASSERT_EQ(blank.Code(), 0) << Json(blank.body);
  EXPECT_EQ(Json(blank.body), R"({"code":0,"result":{"id":")" + std::string(blank.Result().at("id").as_string()) + R"(","hardFilter":{}}})");
  EXPECT_EQ(Scalar("select count(*) from hardfilter where name = '' and hardfilter = '{}'::jsonb"), "1");
}

TEST_F(Presets, SharingMovesTheOwnersMarkOntoACopy) {
  const auto s = SharedDefaultOfA();
  // Before sharing there was one row, the root marked true. Now the root is false and the mark
  // sits on A's copy, so A still has exactly one default.
  EXPECT_EQ(Rows(), (std::vector<std::string>{s.root + " - " + kA + " false", s.marker + " " + s.root + " - false",
                                              s.copyA + " " + s.marker + " " + kA + " true"}));
  // Each user sees the preset once: A through the copy, with the root hidden, and B, who has no
  // copy, through the root.
  EXPECT_EQ(List(kA), std::vector<std::string>{s.copyA + " default shared"});
  EXPECT_EQ(List(kB), std::vector<std::string>{s.root + " shared"});
  // Sharing again changes nothing and answers the owner's copy.
  auto again = SetShared(kM, s.root);
  EXPECT_EQ(std::string(again.Result().at("id").as_string()), s.copyA);
  EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(Presets, AnotherUsersDefaultReusesItsCopyAndUnsharingRestoresTheRoot) {
  const auto s = SharedDefaultOfA();
  // The first call inserts B's copy under the marker and the second must find it again; a second
  // insert would show up as a count of 2.
  auto first = SetDefault(kB, s.root);
  auto second = SetDefault(kB, s.root);
  ASSERT_EQ(first.Code(), 0) << Json(first.body);
  const std::string copyB(first.Result().at("id").as_string());
  EXPECT_EQ(std::string(second.Result().at("id").as_string()), copyB);
  EXPECT_EQ(Scalar("select count(*) from hardfilter where id_prsn = $1::uuid", kB), "1");
  EXPECT_EQ(List(kB), std::vector<std::string>{copyB + " default shared"});
  EXPECT_EQ(Json(first.body), R"({"code":0,"result":{"id":")" + copyB + R"(","name":"R","hardFilter":)" + kFilter +
                                  R"(,"default":true,"shared":true}})");

  // Unsharing takes away the marker and both copies, four rows down to one. The owner's mark
  // returns to the root, but B loses the default along with access to the preset.
  auto unshared = SetShared(kM, s.root, false);
  EXPECT_EQ(Json(unshared.body), R"({"code":0,"result":{"id":")" + s.root + R"(","name":"R","hardFilter":)" + kFilter +
                                      R"(,"default":true}})");
  EXPECT_EQ(Rows(), std::vector<std::string>{s.root + " - " + kA + " true"});
  EXPECT_EQ(List(kB), std::vector<std::string>{});
}

TEST_F(Presets, OnlyOwnersAndAdministratorsOfSharedRootsChangeThem) {
  const auto root = Create(kA, "R");
  const std::string body = R"({"name":"R2","hardFilter":{}})";
  // M's right covers shared roots only, so the same request is refused before sharing and accepted
  // after it.
  auto early = Call(kM, "PUT", "/7/presets/" + root, body);
  EXPECT_EQ(Json(early.body), R"({"code":4000,"msg":"Ошибка обновления пресета","errors":["forbidden"]})");
  ASSERT_EQ(SetShared(kM, root).Code(), 0);
  auto done = Call(kM, "PUT", "/7/presets/" + root, body);
  EXPECT_EQ(Json(done.body), R"({"code":0,"result":{"id":")" + root + R"(","name":"R2","hardFilter":{},"shared":true}})");
  auto byB = Call(kB, "PUT", "/7/presets/" + root, body);
  EXPECT_EQ(Json(byB.body), R"({"code":4000,"msg":"Ошибка обновления пресета","errors":["forbidden"]})");
  // Through a copy the owner changes the root.
  ASSERT_EQ(SetDefault(kA, MarkerOf(root)).Code(), 0);
  // The parent condition is needed because A owns the root as well as the copy.
  const auto copyA = Scalar("select id::text from hardfilter where id_prsn = $1::uuid and id_parent is not null", kA);
  ASSERT_EQ(Call(kA, "PUT", "/7/presets/" + copyA, R"({"name":"R3","hardFilter":{}})").Code(), 0);
  EXPECT_EQ(Scalar("select name from hardfilter where id = $1::uuid", root), "R3");
  // B's copy of it is B's, the root is not.
  ASSERT_EQ(SetDefault(kB, root).Code(), 0);
  const auto copyB = Scalar("select id::text from hardfilter where id_prsn = $1::uuid", kB);
  // A change through a copy is aimed at the root, and that belongs to A, so B is refused. Deleting
  // the same copy touches only B's own row and is allowed.
  EXPECT_EQ(Call(kB, "PUT", "/7/presets/" + copyB, body).Errors(), std::vector<std::string>{"forbidden"});
  EXPECT_EQ(Call(kB, "DELETE", "/7/presets/" + copyB).Code(), 0);
  EXPECT_EQ(Scalar("select count(*) from hardfilter where id_prsn = $1::uuid", kB), "0");
}

TEST_F(Presets, ReadingIsLimitedToWhatTheCallerSees) {
  const auto root = Create(kA, "R");
  EXPECT_EQ(Call(kA, "GET", "/7/presets/" + root).Code(), 0);
  EXPECT_EQ(Json(Call(kB, "GET", "/7/presets/" + root).body),
            R"({"code":4000,"msg":"Ошибка получения пресета","errors":["forbidden"]})");
  ASSERT_EQ(SetDefault(kA, root).Code(), 0);
  ASSERT_EQ(SetShared(kM, root).Code(), 0);
  const auto marker = MarkerOf(root);
  const auto copyA = Scalar("select id::text from hardfilter where id_parent = $1::uuid", marker);
  // The preset is shared, but A's copy stays A's: B may read the root and the marker, not the
  // copy. M may read the copy as well.
  EXPECT_EQ(Call(kB, "GET", "/7/presets/" + copyA).Errors(), std::vector<std::string>{"forbidden"});
  EXPECT_EQ(Json(Call(kM, "GET", "/7/presets/" + copyA).body), R"({"code":0,"result":{"id":")" + copyA + R"(","name":"R","hardFilter":)" +
                                                                    kFilter + R"(,"default":true,"shared":true}})");
  EXPECT_EQ(Json(Call(kB, "GET", "/7/presets/" + root).body),
            R"({"code":0,"result":{"id":")" + root + R"(","name":"R","hardFilter":)" + kFilter + R"(,"shared":true}})");
  // The marker answers with the root's name and filter under its own id.
  EXPECT_EQ(Json(Call(kB, "GET", "/7/presets/" + marker).body),
            R"({"code":0,"result":{"id":")" + marker + R"(","name":"R","hardFilter":)" + kFilter + R"(,"shared":true}})");
  // An id in other letters or braces reads the same row.
  std::string upper = copyA;
  // The cast is there because toupper is undefined for a negative char.
  for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(Call(kA, "GET", "/7/presets/{" + upper + "}").Result().at("id"), copyA.c_str());
}

TEST_F(Presets, MarkersClassesAndUnknownIds) {
  const auto root = Create(kA, "R");
  ASSERT_EQ(SetShared(kM, root).Code(), 0);
  // A owns the root but not its marker, so even A can't delete the marker directly.
  EXPECT_EQ(Json(Call(kA, "DELETE", "/7/presets/" + MarkerOf(root)).body),
            R"({"code":4000,"msg":"Ошибка удаления пресета","errors":["forbidden"]})");
  const auto other = Create(kA, "S", 8);
  // A owns this preset too, but it belongs to class 8. Under class 7 it counts as not found, not
  // as forbidden.
  EXPECT_EQ(Json(Call(kA, "DELETE", "/7/presets/" + other).body),
            R"({"code":4000,"msg":"Ошибка удаления пресета","errors":["preset not found"]})");
  EXPECT_EQ(Call(kA, "GET", "/7/presets/" + other).Errors(), std::vector<std::string>{"preset not found"});
  EXPECT_EQ(Json(Call(kA, "PUT", "/7/presets/0b0b0b0b-0000-4000-8000-000000000000", R"({"name":"n","hardFilter":{}})").body),
            R"({"code":4000,"msg":"Ошибка обновления пресета","errors":["preset not found"]})");
  // The root, its marker and the preset of class 8: none of the refused calls removed or added a
  // row.
  EXPECT_EQ(Scalar("select count(*) from hardfilter"), "3");
  // The owner deletes the root; its marker stays to the schema.
  auto gone = Call(kA, "DELETE", "/7/presets/" + root);
  // The answer describes the preset as it was before the deletion, still shared.
  EXPECT_EQ(Json(gone.body), R"({"code":0,"result":{"id":")" + root + R"(","name":"R","hardFilter":)" + kFilter + R"(,"shared":true}})");
  EXPECT_EQ(Scalar("select count(*) from hardfilter where id = $1::uuid", root), "0");
}

TEST_F(Presets, PathsAndBodiesThatDoNotRead) {
  const auto root = Create(kA, "R");
  // An empty answer means that the wording is not fixed; then only code 4006 and a single error
  // are checked.
  struct Case {
    std::string who, method, path, body;
    int status;
    std::string answer;
  };
  const std::string wrong = R"({"code":4005,"msg":"Переданы неверные параметры"})";
  // The first case has an unreadable class and id and still gets the refusal of rights, with
  // status 200, so rights are checked before the path. The class is read before the preset id, as
  // /abc/presets/x shows. The twenty-digit class exceeds the 64-bit maximum of 9223372036854775807
  // and must be refused, not wrapped round.
  const Case cases[] = {
      {kA, "POST", "/abc/presets/x/set-shared", "{}", 200, R"({"code":4000,"msg":"Недостаточно прав для работы с общими пресетами"})"},
      {kA, "GET", "/abc/presets", "", 422, wrong},
      {kA, "GET", "/1.5/presets", "", 422, wrong},
      {kA, "GET", "/99999999999999999999/presets", "", 422, wrong},
      {kA, "GET", "/abc/presets/x", "", 422, wrong},
      {kA, "GET", "/7/presets/x", "", 422, R"({"code":4005,"msg":"Переданы неверные параметры","errors":["invalid UUID length: 1"]})"},
      {kA, "POST", "/7/presets", R"({"name":"","hardFilter":{}})", 422, ""},
      {kA, "POST", "/7/presets", R"({"name":"n"})", 422, ""},
      {kA, "POST", "/7/presets", R"({"name":"n","hardFilter":null})", 422, ""},
      {kA, "POST", "/7/presets", R"({"name":"n","hardFilter":[]})", 422, ""},
      {kA, "PUT", "/7/presets/" + root, "", 422, R"({"code":4006,"msg":"Предоставлен недопустимый json"})"},
      {kA, "PUT", "/7/presets/" + root, R"({"name":"n"})", 422, R"({"code":4006,"msg":"Предоставлен недопустимый json"})"},
      {kA, "POST", "/7/presets/" + root + "/set-default", "", 422, ""},
      {kM, "POST", "/7/presets/" + root + "/set-shared", R"({"shared":"yes"})", 422, ""},
  };
  for (const auto& k : cases) {
    auto r = Call(k.who, k.method, k.path, k.body);
    EXPECT_EQ(r.status, k.status) << k.method << k.path << k.body;
    if (!k.answer.empty()) {
      EXPECT_EQ(Json(r.body), k.answer) << k.method << k.path;
    } else {
      EXPECT_EQ(r.Code(), 4006) << k.path << k.body;
      EXPECT_EQ(r.Errors().size(), 1u) << k.path << k.body;
    }
  }
  // A's root is unchanged after all the refusals: no new preset, no new name, no mark and no
  // marker.
  EXPECT_EQ(Rows(), std::vector<std::string>{root + " - " + kA + " false"});
}

TEST_F(Presets, ParallelDefaultsOfOneUserLeaveOneMark) {
  const auto own = Create(kB, "B");
  // One thread inserts a marked copy while the other marks B's own root. Either may finish last,
  // so the test doesn't ask which preset wins, only that both calls succeed and one mark is left.
  // Several rounds give the two more chances to overlap.
  for (int round = 0; round < 8; ++round) {
    // A shared root B holds no copy of yet: its default inserts one.
    const auto root = Create(kA, "R" + std::to_string(round));
    ASSERT_EQ(SetShared(kM, root).Code(), 0);
    Reply viaShare, viaOwn;
    std::thread t1([&] { viaShare = SetDefault(kB, root); });
    std::thread t2([&] { viaOwn = SetDefault(kB, own); });
    // Each thread writes a reply of its own, and both are read only after the joins.
    t1.join();
    t2.join();
    EXPECT_EQ(viaShare.Code(), 0) << Json(viaShare.body);
    EXPECT_EQ(viaOwn.Code(), 0) << Json(viaOwn.body);
    EXPECT_EQ(Scalar("select count(*) from hardfilter where id_prsn = $1::uuid and is_default", kB), "1") << round;
  }
}

TEST_F(Presets, AStatementHeldPastTheLimitFailsWithTheDeadline) {
  const auto own = Create(kB, "B");
  auto& p = kit_->Program();
  // A router of its own lets the handler be built with a 200 ms limit. RequiresAuth stays in front
  // so that the token is still turned into the caller.
  httpserver::Router router;
  auto g = router.Group("/api/v3/registry", {p.RequiresAuth()});
  g.POST("/:classId/presets/:presetId/set-default", api::v3::registry::SetDefaultPreset(p, 200ms));
  db_->Exec("begin");
  // The test's connection holds the row lock in an open transaction, so the handler, on another
  // connection, waits at its update until its limit runs out.
  db_->Exec("select 1 from hardfilter where id = $1::uuid for update", {own});
  const auto started = std::chrono::steady_clock::now();
  httpserver::Request req{"POST", "/api/v3/registry/7/presets/" + own + "/set-default", {Token(kB)}, R"({"default":true})",
                          kDefaultIP};
  auto r = ServeOn(router, std::move(req));
  // Measured before the rollback, so the request ended while the lock was still held and not
  // because it was released.
  const auto took = std::chrono::steady_clock::now() - started;
  db_->Exec("rollback");
  EXPECT_EQ(Json(r.body), R"({"code":4000,"msg":"Ошибка обновления пресета","errors":["context deadline exceeded"]})");
  EXPECT_LT(took, 5s);
  // With the lock gone the mark is still false, so the abandoned statement was not applied late.
  EXPECT_EQ(Scalar("select is_default::text from hardfilter where id = $1::uuid", own), "false");
}

TEST_F(Presets, AFailingStepOfSharingChangesNothing) {
  const auto root = Create(kA, "R");
  ASSERT_EQ(SetDefault(kA, root).Code(), 0);
  // The trigger fires only for rows with both a parent and an owner, that is, for copies. The
  // marker has no owner and passes, so the failure strikes at the copy of the owner's default.
  db_->ExecScript(R"(
    create function test_hardfilter_copy() returns trigger language plpgsql as $$
    begin perform test_scripted_raise('hardfilter copy'); return new; end $$;
    create trigger test_hardfilter_copy before insert on hardfilter for each row
      when (new.id_parent is not null and new.id_prsn is not null) execute function test_hardfilter_copy();)");
  // The name must match the argument in the trigger's function, or nothing is raised.
  db_->ScriptRaise("hardfilter copy", "сбой");
  auto r = SetShared(kM, root);
  EXPECT_EQ(Json(r.body), R"({"code":4000,"msg":"Ошибка обновления пресета","errors":["сбой"]})");
  // The mark is still on the root and no marker is left, so the steps of sharing succeed or are
  // undone together.
  EXPECT_EQ(Rows(), std::vector<std::string>{root + " - " + kA + " true"});
}

}  // namespace
}  // namespace tarvik::testing
