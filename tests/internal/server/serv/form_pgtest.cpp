// The service form through both route tables with the real middlewares: the frame, one tab, the
// whole layout, a link that names no tab, the values of every storage table (only the caller's),
// the parameter rows' configuration, the failures and openings side by side on a small pool
// (tests/fixtures/610_service_form.sql).

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include "internal/server/dbpg/registry.h"
#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// Opens the form of service 610 over HTTP and checks the answered layout together with the
// database calls that filled it. Start loads the caller's values, Tab or Get sends the request,
// and Components flattens the answer into a map by id from which Value reads single keys. Recorded
// lists one argument across the calls of a query, which shows how often and in what order it ran.
// Most failures come from a table of small changes to this working form, and the last test opens
// it from several threads at once.
constexpr const char* kOrg = "a1000000-0000-4000-8000-000000000510";
// These are names of stored queries, used as keys both to read the recorded calls and to script a
// failure.
constexpr const char* kClearing = "Сервис очистка параметров";
constexpr const char* kMembership = "сервис проверка принадлежности параметра открытой вкладке";
constexpr const char* kDefault = "значение шапочных параметров по умолчанию V2";
constexpr const char* kNoClass = "Ошибка! Не удалось определить класс";

class ServiceForm : public WorkspaceTest {
protected:
  void SetUp() override { Start(4); }
  // Separate from SetUp so that a derived fixture can choose another connection limit and still
  // load the same values.
  void Start(int maxConns) {
    OpenWorkspace("serv_form", maxConns);
    db_->Exec("select public.test_service_form_values($1::uuid)", {user_});
    // The file behind parameter 6112: its id comes back as that component's value_id and its name
    // as the value.
    db_->Exec(R"(insert into linked_files (id, orig_file_name, size_bytes, fname)
      values ('5f000000-0000-4000-8000-0000000061f1', 'акт.pdf', 10, 'akt'))");
  }
  Reply Get(const std::string& path, const std::string& base = "/api/v2") {
    return As("GET", base + "/services/" + path);
  }
  Reply Tab(const std::string& link, const std::string& base = "/api/v2") {
    return Get("610/links/" + link + "?idOrg=" + kOrg, base);
  }
  void Config(int id, const std::string& json) {
    // Replaces the whole configuration and does not merge, so keys not given in json are gone. The
    // text has to be valid JSON because of the cast; for broken text there is ConfigText.
    db_->Exec("update p_serv set config = $2::jsonb where id_prmt = $1::bigint", {std::to_string(id), json});
  }
  // Every component of the answered card's rows (tabs' rows included) by id.
  static std::map<std::string, boost::json::object> Components(const Reply& r) {
    std::map<std::string, boost::json::object> out;
    // A std::function because the walk calls itself, which a plain lambda could not do by its own
    // name.
    std::function<void(const boost::json::value&)> walk = [&](const boost::json::value& v) {
      if (v.is_array()) {
        for (const auto& x : v.as_array()) walk(x);
        return;
      }
      if (!v.is_object()) return;
      const auto& o = v.as_object();
      // An object counts as a component when it has a string id and a type. If an id occurs twice,
      // emplace keeps the first one met.
      if (const auto* id = o.if_contains("id"); id && id->is_string() && o.contains("type"))
        out.emplace(std::string(id->as_string()), o);
      // Goes on into a component's own members as well, so that components nested in tabs or in
      // other components are found too.
      for (const auto& [k, x] : o) walk(x);
    };
    walk(r.Result());
    return out;
  }
  static std::string Value(const std::map<std::string, boost::json::object>& cs, const std::string& id,
                           const char* key = "value") {
    auto it = cs.find(id);
    if (it == cs.end()) return "<none>";
    const auto* v = it->second.if_contains(key);
    return v ? Json(*v) : std::string();
  }
  // The parameters recorded by the text's calls, in order.
  std::vector<std::string> Recorded(const std::string& fn, const std::string& arg) {
    std::vector<std::string> out;
    // A null or absent argument becomes the word NULL, so the list keeps one entry per call and
    // positions still match.
    for (auto& row : db_->Query("select args ->> $2 from test_calls where fn = $1 order by id", {fn, arg}))
      out.push_back(row[0] ? *row[0] : "NULL");
    return out;
  }
public:
  TestDatabase& Db() { return *db_; }
  // Public, like ConfigOf and ConfigText, because the lambdas in the failure table are not members
  // and reach the fixture only through a reference.
  void Layout(const std::string& text) {
    db_->Exec("update applied_system set layout = $1 where id_appl_sstm = 610", {text});
  }
  void ConfigOf(int id, const std::string& json) { Config(id, json); }
  // The configuration text the list answers for a parameter, in place of its stored one.
  void ConfigText(int id, const std::string& text) {
    // Rewrites the stored query itself, which makes it possible to answer text that a jsonb column
    // would refuse, such as cut-off JSON. The text parameter is an SQL expression, so a literal
    // needs its own single quotes.
    db_->Exec("update sys_sql_core set body = replace(body, 'p.config::text', $1) where name = 'getheaderparametersservice'",
              {"case when p.id_prmt = " + std::to_string(id) + " then " + text + " else p.config::text end"});
  }
};

TEST_F(ServiceForm, TheFrameWithoutValues) {
  for (const auto& base : kBothVersions) {
    db_->ClearCalls();
    auto r = Get(std::string("610?idOrg=") + kOrg, base);
    ASSERT_EQ(r.Code(), 0) << base << " " << Json(r.body);
    // Without a link the header parameter stays invisible and has no "value" key at all, unlike a
    // link that names no tab, where the value is an empty string.
    EXPECT_EQ(Json(r.Result()),
              R"({"rows":[{"components":[{"type":"text","id":"6101","visible":false,"label":"Текст"}]}],)"
              R"("header":"Заявка на склад","headerIcon":{},"navs":[{"link":"help","title":"Справка"},)"
              R"({"link":"t1","title":"Шапка"},{"link":"t2","title":"Таблицы"}],"help":"Справка по форме"})");
    EXPECT_EQ(Recorded(kClearing, "userid"), std::vector<std::string>{user_});
    EXPECT_EQ(Recorded(kClearing, "id_grown"), std::vector<std::string>{kOrg});
    EXPECT_EQ(Recorded(kClearing, "id_serv"), std::vector<std::string>{"610"});
    EXPECT_EQ(Recorded("Заголовок сервиса", "id_org"), std::vector<std::string>{kOrg});
    EXPECT_EQ(Recorded("getheaderparametersservice", "id_grown"), std::vector<std::string>{kOrg});
    // No tab was asked for, so there is nothing to check parameters against and no default to look
    // up.
    EXPECT_TRUE(db_->Calls(kMembership).empty());
    EXPECT_TRUE(db_->Calls(kDefault).empty());
  }
}

TEST_F(ServiceForm, OneTabWithTheCallersValues) {
  for (const auto& base : kBothVersions) {
    db_->ClearCalls();
    auto r = Tab("t1", base);
    ASSERT_EQ(r.Code(), 0) << base << " " << Json(r.body);
    // The "components" key appears in the answer for the whole layout only, so its absence shows
    // that a single tab was answered.
    EXPECT_FALSE(r.Result().as_object().contains("components"));
    const auto cs = Components(r);
    EXPECT_EQ(cs.size(), 18u);
    // The expected values are JSON text: strings carry their quotes and 6111 is a bare true. 6103
    // and 6105 contain 610, which shows that the service's id reached their queries. 6109 and 6110
    // give the same day in two formats.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"6101", R"("свой")"},
        {"6102", R"("Бета")"},
        {"6103", R"("dyn-610-a1000000-0000-4000-8000-000000000510")"},
        {"6104", R"("Два")"},
        {"6105", R"("S610/7")"},
        {"6106", R"("14.5")"},
        {"6107", R"("10:30")"},
        {"6108", R"("10 ч")"},
        {"6109", R"("05.03.2026")"},
        {"6110", R"("2026-03-05")"},
        {"6111", "true"},
        {"6112", R"("акт.pdf")"},
        {"6113", R"("джейсон")"},
        {"6114", R"("A-1 в 610")"},
        {"6115", R"("Объект B")"},
        {"6116", R"("")"},
        {"6117", R"("")"},
        {"6118", R"("без настройки")"},
    };
    for (const auto& [id, value] : values) EXPECT_EQ(Value(cs, id), value) << id;
    // Membership and defaults for every parameter of the list, the tab's link given; defaults
    // only for the tab's own.
    EXPECT_EQ(Recorded(kMembership, "link"), std::vector<std::string>(20, "t1"));
    // The last parameter checked belongs to the other tab: membership is asked for the full list
    // of 20, while the defaults below cover the 18 that passed.
    EXPECT_EQ(Recorded(kMembership, "id_prmt").back(), "6121");
    EXPECT_EQ(Recorded(kMembership, "id_dct_type")[17], "14976");
    EXPECT_EQ(Recorded(kDefault, "idprmt"),
              (std::vector<std::string>{"6101", "6102", "6103", "6104", "6105", "6106", "6107", "6108", "6109",
                                        "6110", "6111", "6112", "6113", "6114", "6115", "6116", "6117", "6118"}));
    EXPECT_EQ(Recorded(kDefault, "userId").front(), user_);
    EXPECT_EQ(Recorded(kDefault, "id_grown").front(), kOrg);
    EXPECT_EQ(Recorded("pparam.get_param_state", "idetap").front(), "fc9caf8e-a69c-4e07-b61b-c52da5e68c71");
    EXPECT_EQ(Recorded("pparam.get_param_state", "idcls").front(), "5f000000-0000-4000-8000-000000000610");
    // The calls were cleared at the start of the round, so this counts a single opening: the
    // clearing runs once, not once per parameter.
    EXPECT_EQ(Recorded(kClearing, "userid").size(), 1u);
  }
}

TEST_F(ServiceForm, ParameterRowsAndTheirConfiguration) {
  auto r = Tab("t1");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  auto cs = Components(r);
  // A class parameter is read-only (bind -1) unless its configuration binds it.
  EXPECT_EQ(Value(cs, "6116", "readonly"), "true");
  // An empty result means the "readonly" key is missing from the component, not that it is false.
  EXPECT_EQ(Value(cs, "6117", "readonly"), "");
  // A JSON value's face gives its read-only; a dynamic face makes a link read-only.
  EXPECT_EQ(Value(cs, "6113", "readonly"), "true");
  EXPECT_EQ(Value(cs, "6114", "readonly"), "true");
  EXPECT_EQ(Value(cs, "6101", "readonly"), "");
  // The link's object and the stored file come with their ids; an annulled object is struck.
  EXPECT_EQ(Value(cs, "6115", "value_id"), R"("5f000000-0000-4000-8000-0000000061a2")");
  EXPECT_EQ(Value(cs, "6115", "style"), R"({"textDecoration":"line-through"})");
  EXPECT_EQ(Value(cs, "6112", "value_id"), R"("5f000000-0000-4000-8000-0000000061f1")");

  // Seconds, no format; a view rule asks the database with the service's ids.
  db_->Exec("update op_time_service set vl = '10:30:15' where id_prmt = 6107 and id_pers = $1::uuid", {user_});
  // Replaces the configuration of a parameter that was visible until now, so the "false" scripted
  // next is what hides it.
  Config(6101, R"({"view":["r"]})");
  db_->ScriptResult("doc GetView", "false");
  // The form is opened again because cs still holds the first answer.
  cs = Components(Tab("t1"));
  EXPECT_EQ(Value(cs, "6107"), R"("10:30:15")");
  EXPECT_EQ(Value(cs, "6101", "visible"), "false");
  EXPECT_EQ(LastArg("doc GetView", "idprmtserv"), "610");
  EXPECT_EQ(LastArg("doc GetView", "idPrmt"), "6101");
  EXPECT_EQ(LastArg("doc GetView", "userId"), user_);
}

TEST_F(ServiceForm, TheWholeLayoutAndALinkWithoutTab) {
  auto all = Tab("all_document");
  ASSERT_EQ(all.Code(), 0) << Json(all.body);
  const auto& o = all.Result().as_object();
  ASSERT_TRUE(o.contains("components"));
  // Only the layout's top-level components are counted here; the header row is answered apart from
  // them, under "rows".
  EXPECT_EQ(o.at("components").as_array().size(), 2u);
  EXPECT_EQ(Json(o.at("rows")), R"([{"components":[{"type":"text","id":"6101","visible":true,"label":"Текст",)"
                                R"("value":"свой"}]}])");
  // The special link is passed on to the membership check as it is, once for each of the 20
  // parameters.
  EXPECT_EQ(Recorded(kMembership, "link"), std::vector<std::string>(20, "all_document"));

  db_->ClearCalls();
  auto zz = Tab("zz");
  // An unknown link is no error: the frame comes back with the header parameter hidden and empty.
  ASSERT_EQ(zz.Code(), 0) << Json(zz.body);
  EXPECT_FALSE(zz.Result().as_object().contains("components"));
  EXPECT_EQ(Json(zz.Result().at("rows")), R"([{"components":[{"type":"text","id":"6101","visible":false,)"
                                          R"("label":"Текст","value":""}]}])");
  // Membership is still asked for each parameter, but none belongs to the link, so no default is
  // looked up.
  EXPECT_EQ(Recorded(kMembership, "link").size(), 20u);
  EXPECT_TRUE(db_->Calls(kDefault).empty());
}

TEST_F(ServiceForm, ATabOfTableParametersRunsNoValueQuery) {
  // The value query calls this function for tab t1, so making it raise turns a value query into a
  // visible failure. Tab t2 has to succeed with the script in force, and t1 has to fail, which
  // proves that the script works.
  db_->ScriptRaise("pglobal.jsonb_search_object_by_key_and_value", "no value query here");
  auto r = Tab("t2");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  auto cs = Components(r);
  EXPECT_EQ(Recorded(kDefault, "idprmt"), (std::vector<std::string>{"6120", "6121"}));
  // The walk still ran: the table got its flags, the text its visibility.
  EXPECT_EQ(Value(cs, "6121", "visible"), "true");
  EXPECT_EQ(Value(cs, "6121"), R"("")");
  // The dictionary member would have failed the value query.
  EXPECT_EQ(Tab("t1").Code(), 4000);
}

TEST_F(ServiceForm, AQuoteInConfigurationOrUserChangesNothingElse) {
  // The quote has to come out as part of the formatted text: 10 hours give "10' ч". Pasted
  // unescaped into SQL it would end the literal early.
  Config(6108, R"({"format":"HH24' ч"})");
  auto r = Tab("t1");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(Value(Components(r), "6108"), R"("10' ч")");
  // In JSON this is the name ti"tle, with a double quote inside; the opening fails with an error
  // and nothing else happens.
  Config(6104, R"({"queryselect":"serv form picks","namePrmt":"ti\"tle"})");
  EXPECT_EQ(Tab("t1").Code(), 4000);
  // Put back to a working configuration so that the next failure can only come from the face of
  // 6105.
  Config(6104, R"({"queryselect":"serv form picks","namePrmt":"title"})");
  // A face is the database's own SQL: a stray quote fails the value query, nothing more.
  Config(6105, R"({"face":[{"value":"'x"}]})");
  auto bad = Tab("t1");
  EXPECT_EQ(bad.Code(), 4000);
  EXPECT_EQ(bad.Msg(), kNoClass);
  // The caller's stored values are still all there after the failed queries.
  EXPECT_EQ(db_->Scalar("select count(*)::text from op_vl_service"), "4");
}

TEST_F(ServiceForm, IdsOfTheRequest) {
  struct Case {
    std::string path;
    std::string msg;
  };
  // The first case has a valid organisation, so the message has to name the service id. A missing
  // organisation and a malformed one are refused alike, with or without a link.
  const std::vector<Case> cases = {
      {std::string("x?idOrg=") + kOrg, "Неправильный идентификатор сервиса"},
      {"610", "Неправильный идентификатор организации"},
      {"610?idOrg=x", "Неправильный идентификатор организации"},
      {"610/links/t1?idOrg=x", "Неправильный идентификатор организации"},
  };
  for (const auto& k : cases) {
    auto r = Get(k.path);
    EXPECT_EQ(r.status, 422) << k.path;
    EXPECT_EQ(r.Code(), 4005) << k.path;
    EXPECT_EQ(r.Msg(), k.msg) << k.path;
  }
  // The layout query is the first step that needs the service, so no call to it means the ids were
  // refused before the form was loaded.
  EXPECT_TRUE(db_->Calls("getconfigservice2").empty());
  // A number with a fraction names service 0, which has no layout.
  auto r = Get(std::string("610.5?idOrg=") + kOrg);
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(LastArg("getconfigservice2", "id_serv"), "0");
}

// One way to break the working form and the error it has to give. The arrange step gets both the
// fixture and the database because some changes need the fixture's helpers; name becomes part of
// the test's name, so it may hold only letters, digits and underscores.
struct Failure {
  const char* name;
  std::function<void(ServiceForm&, TestDatabase&)> arrange;
  int64_t code;
  const char* msg;
};

// The fixture already derives from the test base class, so the parameter is added through the
// interface class and not through TestWithParam, which would bring in a second base.
class ServiceFormFailures : public ServiceForm, public ::testing::WithParamInterface<Failure> {};

// Missing, null, empty and malformed layouts share one answer, and so do a failing clearing,
// header or value query. A failing layout or list query gives 4002 with its own text. Only the
// refused default passes the database's text "D" to the client, and a selection naming an unknown
// query gives 4001.
const Failure kFailures[] = {
    {"NoLayoutRow", [](auto&, auto& db) { db.Exec("update applied_system set id_appl_sstm = 6100 where id_appl_sstm = 610"); }, 4000, kNoClass},
    {"NullLayout", [](auto&, auto& db) { db.Exec("update applied_system set layout = null where id_appl_sstm = 610"); }, 4000, kNoClass},
    {"EmptyLayout", [](auto& t, auto&) { t.Layout(""); }, 4000, kNoClass},
    {"BadLayout", [](auto& t, auto&) { t.Layout(R"({"rows":"x"})"); }, 4000, kNoClass},
    {"LayoutFails", [](auto&, auto& db) { db.ScriptRaise("getconfigservice2", "L"); }, 4002,
     "Возникла ошибка при выполнении запроса"},
    {"ClearingFails", [](auto&, auto& db) { db.ScriptRaise(kClearing, "C"); }, 4000, kNoClass},
    {"HeaderFails", [](auto&, auto& db) { db.ScriptRaise("Заголовок сервиса", "H"); }, 4000, kNoClass},
    {"ListFails", [](auto&, auto& db) { db.ScriptRaise("getheaderparametersservice", "P"); }, 4002,
     "Не удалось получить структуру класса"},
    {"BadConfigJson", [](auto& t, auto&) { t.ConfigText(6102, "'{\"dict\":'"); }, 4000,
     "Ошибка! Не удалось получить структуру класса"},
    {"MembershipFails", [](auto&, auto& db) { db.ScriptRaise(kMembership, "M"); }, 4000,
     "Ошибка! При выполение проверки на принадлежность параметра вкладке"},
    {"DefaultRefused", [](auto&, auto& db) { db.ScriptRaise(kDefault, "D"); }, 4000, "D"},
    {"SelectionTextMissing", [](auto& t, auto&) { t.ConfigOf(6104, R"({"queryselect":"нет такого","namePrmt":"title"})"); },
     4001, "Возникла ошибка при подключении к базе данных"},
    {"ValueQueryFails", [](auto&, auto& db) { db.ScriptRaise("pglobal.jsonb_search_object_by_key_and_value", "V"); },
     4000, kNoClass},
};

TEST_P(ServiceFormFailures, AnswersOneError) {
  const auto& k = GetParam();
  // Runs after SetUp, so each case breaks one thing in a form that otherwise opens.
  k.arrange(*this, *db_);
  auto r = Tab("t1");
  EXPECT_EQ(r.Code(), k.code) << Json(r.body);
  EXPECT_EQ(r.Msg(), k.msg);
  // A failure late in the opening, such as in the value query, must not leave a half-filled form
  // in the answer.
  EXPECT_FALSE(r.body.as_object().contains("result"));
}

INSTANTIATE_TEST_SUITE_P(ServiceForm, ServiceFormFailures, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& i) { return std::string(i.param.name); });

class ServiceFormSmallPool : public ServiceForm {
protected:
  // Two connections are fewer than the eight openings below, so the openings have to wait for one
  // another.
  void SetUp() override { Start(2); }
};

TEST_F(ServiceFormSmallPool, OpeningsSideBySideAllAnswerAndLeaveNothingLeased) {
  std::vector<std::thread> threads;
  // Starts at -1, which is not the expected 0, so a thread that stored no code would show up in
  // the comparison.
  std::vector<int64_t> codes(8, -1);
  // Odd numbers open t1 and even ones the whole layout. Each thread writes its own element and i
  // is captured by value, so the vector needs no lock. An opening that held one connection while
  // waiting for another could block the rest here.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { codes[i] = Tab(i % 2 ? "t1" : "all_document").Code(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(codes, std::vector<int64_t>(8, 0));
  auto pool = dbpg::GetPool("main");
  ASSERT_TRUE(pool);
  EXPECT_LE((*pool)->OpenConnections(), 2);
  // After all threads have joined, idle equal to open means that each connection was given back.
  EXPECT_EQ((*pool)->IdleConnections(), (*pool)->OpenConnections());
}

}  // namespace
}  // namespace tarvik::testing
