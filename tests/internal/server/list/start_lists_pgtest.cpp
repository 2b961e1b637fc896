// The start lists through both route tables: which document classes, reports and services a
// user's grants offer and in which organisation, favourites first, the built-in administrator's
// extra rows, paging, the page checks, the search filter and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/internal/server/list/lists_kit.h"

namespace tarvik::testing {
namespace {

constexpr const char* kBuiltInAdministrator = "4b7e2c91-d3a5-4f08-8c6e-1a9f5b3d7e20";
constexpr const char* kReportOwner = "105d559d-bf16-452a-84b7-873ddf55265d";

// Get sends as the fixture's user, so Documents shows that user's list; DocumentsAs puts another
// user's id into the bearer instead. Whatever a test creates has to be granted before it can show
// up, except for the built-in administrator.
class StartLists : public ListsTest {
protected:
  void SetUp() override { OpenLists("start_lists"); }

  Reply Documents(const std::string& query = "currentPage=1&perPage=20", const std::string& base = "/api/v2") {
    return Get("/get-list-doc?" + query, base);
  }
  // A report class: a row of c owned by the report owner (or another owner).
  std::string ReportClass(int64_t id, const std::string& name, const std::string& owner = kReportOwner) {
    // The owner decides whether a class belongs to the report list: one with another owner stays
    // out even when it is granted.
    return db_->Scalar("insert into c (id_cls, name, id_obj_own) values ($1::bigint, $2, $3::uuid) returning id_obj::text",
                       {std::to_string(id), name, owner});
  }
  // A service offered at the start (flag 13013640) with its object; the object's id.
  std::string Service(int64_t id, const std::string& name, bool offered = true) {
    // The object comes first because the applied_system row stores its id. The flag is set on the
    // object too, and with offered = false it is written as false, not left out.
    auto obj = Object(13000477, name);
    db_->Exec("insert into applied_system (id_appl_sstm, name, id_obj) values ($1::bigint, $2, $3::uuid)",
              {std::to_string(id), name, obj});
    Flag(obj, 13013640, offered);
    return obj;
  }
  // Grants at one stage of no importance (reports and services read no stages).
  void GrantAnywhere(const std::string& org, const std::string& obj) { Grant(org, obj, "00000000-0000-4000-8000-000000000005"); }

  // Returns the fixed id so that a test can pass it both to Grant, as the one who receives the
  // right, and to DocumentsAs, as the sender.
  std::string BuiltInAdministrator() {
    db_->Exec("insert into object (id_obj, id_cls, name) values ($1::uuid, 123531, 'Администратор')", {kBuiltInAdministrator});
    db_->Exec("insert into op_bool (id_obj, id_prmt, vl) values ($1::uuid, 13037094, true)", {kBuiltInAdministrator});
    return kBuiltInAdministrator;
  }
  Reply DocumentsAs(const std::string& userId, const std::string& query = "currentPage=1&perPage=100") {
    // The default page of 100 is larger than any list built for this user here, so one request
    // shows all rows.
    return kit_->Send("GET", "/api/v2/list/get-list-doc?" + query, {}, {kit_->Bearer(userId, "6f1c1b4e-4b7e-4a53-9b1e-6e0c7f9e2a11")});
  }
};

// Ten classes, each differing in one condition. The list keeps seven: K7, K9 and K10 are missing.
// "org" is filled in when a single organisation comes into question and empty otherwise, and
// "create" is present only when a document may be created.
TEST_F(StartLists, DocumentClassesSayWhereDocumentsMayBeCreated) {
  auto k1 = Class(1001, "K1");
  Text(k1.obj, 20005951, "Финансы");
  Grant(kOrgA, k1.obj, k1.stage);
  // Granted in two organisations, so the item leaves "org" empty and the user has to choose.
  auto k2 = Class(1002, "K2");
  Grant(kOrgA, k2.obj, k2.stage);
  Grant(kOrgB, k2.obj, k2.stage);
  auto k3 = Class(1003, "K3");  // granted at its second stage only
  Grant(kOrgA, k3.obj, Object(2, "Этап 2"));
  auto k4 = Class(1004, "K4");
  // Granted in both organisations like K2, but as a system-wide class it gets one organisation
  // filled in, B, instead of an empty "org".
  db_->Exec("update classification set system_wide = true where id_cls = 1004");
  Grant(kOrgA, k4.obj, k4.stage);
  Grant(kOrgB, k4.obj, k4.stage);
  auto k5 = Class(1005, "K5");
  // This flag limits the class to one object. The document created below already fills the only
  // granted organisation, so the item carries that document's id as onlyOneObject and no "create".
  Flag(k5.obj, 20002890, true);
  Grant(kOrgA, k5.obj, k5.stage);
  auto d = Object(1005, "Единственный", kOrgA);
  auto k6 = Class(1006, "K6");
  // With this flag the class is still listed, but "create" is absent in spite of a grant that
  // would otherwise allow it.
  Flag(k6.obj, 20010075, true);
  Grant(kOrgA, k6.obj, k6.stage);
  // The false keeps the class out of the list although it is granted; the built-in administrator's
  // test shows the same kind of class appearing there.
  auto k7 = Class(1007, "K7", false);
  Grant(kOrgA, k7.obj, k7.stage);
  auto k8 = Class(1008, "K8");  // a stage without the right to create
  Grant(kOrgA, k8.obj, k8.stage, false);
  // Granted with the right to create like K1, but the value 5 takes it off the list altogether.
  auto k9 = Class(1009, "K9", true, 5);
  Grant(kOrgA, k9.obj, k9.stage);
  Class(1010, "K10");  // not granted

  for (const auto& base : kBothVersions) {
    auto r = Documents("currentPage=1&perPage=20", base);
    ASSERT_EQ(r.Code(), 0) << base << " " << Json(r.body);
    // Compared as exact strings: "create", "category" and "onlyOneObject" have to be missing where
    // they do not apply, not sent as false or empty.
    std::vector<std::string> want = {
        R"({"id":"1001","title":"K1","org":")" + kOrgA + R"(","create":true,"category":"Финансы"})",
        R"({"id":"1002","title":"K2","org":"","create":true})",
        R"({"id":"1003","title":"K3","org":""})",
        R"({"id":"1004","title":"K4","org":")" + kOrgB + R"(","create":true})",
        R"({"id":"1005","title":"K5","org":"","onlyOneObject":")" + d + R"("})",
        R"({"id":"1006","title":"K6","org":""})",
        R"({"id":"1008","title":"K8","org":""})",
    };
    EXPECT_EQ(Items(r), want) << base;
    EXPECT_EQ(r.Result().at("totalRows").as_int64(), 7);
    EXPECT_EQ(r.Result().at("currentPage").as_int64(), 1);
    EXPECT_EQ(r.Result().at("perPage").as_int64(), 20);
    // The request had no filter, so the key itself is absent from the answer.
    EXPECT_FALSE(r.Result().as_object().contains("filter"));
    EXPECT_FALSE(r.Result().as_object().contains("fields"));
  }
}

// The steps build on each other and cannot be reordered: first one of two organisations has a
// document, then both have one, then two live documents exist.
TEST_F(StartLists, OnlyOneObjectClassesStayCreatableUntilEveryOrganisationHasItsDocument) {
  auto k = Class(1005, "K5");
  Flag(k.obj, 20002890, true);
  Grant(kOrgA, k.obj, k.stage);
  Grant(kOrgB, k.obj, k.stage);
  auto inA = Object(1005, "В А", kOrgA);
  // B has none yet: creatable, an organisation to choose.
  EXPECT_EQ(Items(Documents()), std::vector<std::string>{R"({"id":"1005","title":"K5","org":"","create":true})"});
  // An annulled document still counts as B's; of the live ones only A's is visible to open.
  Object(1005, "В Б", kOrgB, 2);
  EXPECT_EQ(Items(Documents()), std::vector<std::string>{R"({"id":"1005","title":"K5","org":"","onlyOneObject":")" + inA + R"("})"});
  // Two live documents: none to open of itself.
  Object(1005, "Ещё в Б", kOrgB);
  // Neither key is left now: creating stays closed because both organisations are served, and with
  // two candidates no single document can be named.
  EXPECT_EQ(Items(Documents()), std::vector<std::string>{R"({"id":"1005","title":"K5","org":""})"});
}

TEST_F(StartLists, FavouritesComeFirstAndTheRightsClassAsksForAnOrganisation) {
  auto k1 = Class(1001, "K1");
  Grant(kOrgA, k1.obj, k1.stage);
  auto k3 = Class(1003, "K3");
  Grant(kOrgA, k3.obj, k3.stage);
  // K3 now comes before K1 although its title sorts after it; the other two follow by title.
  Favourite(13037627, k3.obj);
  auto rls = Class(151531, "Права");
  Grant(kOrgA, rls.obj, rls.stage);
  EXPECT_EQ(Titles(Documents()), (std::vector<std::string>{"K3", "K1", "Права"}));
  // Asks for the list anew on each call, so it sees the links added in between. Position 2 is the
  // rights class, as the order checked just above shows.
  auto item = [&] { return Json(Documents().Result().at("items").at(2)); };
  EXPECT_EQ(item(), R"({"id":"151531","title":"Права","org":")" + kOrgA + R"(","create":true})");

  // Live objects of class 164694 linked to two members: the organisation is to be chosen.
  auto o1 = Object(164694, "Участник 1");
  auto o2 = Object(164694, "Участник 2");
  // Both objects point to A, so there is still one distinct organisation and it stays filled in.
  // Two links alone do not clear it.
  Link(o1, 179378, kOrgA);
  Link(o2, 179378, kOrgA);
  EXPECT_EQ(item(), R"({"id":"151531","title":"Права","org":")" + kOrgA + R"(","create":true})");
  // The second object now links to A and B. The grant is still for A only, so it is the links, not
  // the grants, that empty "org".
  Link(o2, 179378, kOrgB);
  EXPECT_EQ(item(), R"({"id":"151531","title":"Права","org":"","create":true})");
}

// This user gets two kinds of rows: those from grants, as others do, and one more for each class
// that has a structure, with an empty "org". A granted class therefore appears twice.
TEST_F(StartLists, TheBuiltInAdministratorAlsoSeesEveryClassWithAStructure) {
  auto admin = BuiltInAdministrator();
  auto k1 = Class(1001, "K1");
  Grant(kOrgA, k1.obj, k1.stage, true, admin);
  auto k5 = Class(1005, "K5");  // only one object, held: still creatable for this user
  Flag(k5.obj, 20002890, true);
  Grant(kOrgA, k5.obj, k5.stage, true, admin);
  // For an ordinary user this document would turn the item into onlyOneObject, as K5 does in the
  // first test; here both rows of the class keep "create".
  Object(1005, "Единственный", kOrgA);
  // Granted to nobody, so it can only come from the extra rows. Its flag still withholds "create",
  // even from the administrator.
  auto k6 = Class(1006, "K6");
  Flag(k6.obj, 20010075, true);
  Class(1007, "K7", false);
  // Only the classification row is inserted, with nothing of what Class would add, so this class
  // must not show up.
  db_->Exec("insert into classification (id_cls, name, id_obj) values (1011, 'Без структуры', $1::uuid)", {Object(172974)});

  auto r = DocumentsAs(admin);
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  // K1 twice: granted in A, and as one of every class.
  auto items = Items(r);
  // Demands exactly one match, so a row that is doubled fails as well as one that is missing. The
  // order of the rows is not checked here.
  auto has = [&](const std::string& json) { return std::count(items.begin(), items.end(), json) == 1; };
  EXPECT_TRUE(has(R"({"id":"1001","title":"K1","org":"","create":true})"));
  EXPECT_TRUE(has(R"({"id":"1001","title":"K1","org":")" + kOrgA + R"(","create":true})"));
  EXPECT_TRUE(has(R"({"id":"1005","title":"K5","org":")" + kOrgA + R"(","create":true})"));
  EXPECT_TRUE(has(R"({"id":"1005","title":"K5","org":"","create":true})"));
  EXPECT_TRUE(has(R"({"id":"1006","title":"K6","org":""})"));
  EXPECT_TRUE(has(R"({"id":"1007","title":"K7","org":"","create":true})"));
  // Searched by title instead of by a whole item, so a row of this class in any form makes the
  // test fail.
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const std::string& i) { return i.find("Без структуры") != std::string::npos; }), 0);

  // Anyone else sees the grants only.
  Grant(kOrgA, k1.obj, k1.stage);
  EXPECT_EQ(Titles(Documents()), std::vector<std::string>{"K1"});
}

TEST_F(StartLists, PagesCountTheWholeListAndHoldTheirShare) {
  for (int i = 1; i <= 25; ++i) {
    char name[16];
    // Padded to two digits so that sorting by title gives the numeric order; unpadded, 10 would
    // come before 2 and the expected first titles would be wrong.
    std::snprintf(name, sizeof name, "Класс %02d", i);
    auto k = Class(2000 + i, name);
    Grant(kOrgA, k.obj, k.stage);
  }
  // The page start is (currentPage - 1) * perPage: page 2 of 20 skips 20 and holds the last 5,
  // page 3 of 10 skips 20 as well, and page 3 of 20 skips 40 and is empty. With the largest int64
  // for both values that product does not fit, and the answer still has to be an empty page, not
  // an error.
  struct Case {
    const char* query;
    size_t items;
    const char* first;
  } cases[] = {
      {"currentPage=1&perPage=20", 20, "Класс 01"},
      {"currentPage=2&perPage=20", 5, "Класс 21"},
      {"currentPage=3&perPage=10", 5, "Класс 21"},
      {"currentPage=3&perPage=20", 0, ""},
      {"currentPage=9223372036854775807&perPage=9223372036854775807", 0, ""},
  };
  for (const auto& c : cases) {
    auto r = Documents(c.query);
    ASSERT_EQ(r.Code(), 0) << c.query << " " << Json(r.body);
    auto titles = Titles(r);
    EXPECT_EQ(titles.size(), c.items) << c.query;
    // Calling front() on an empty vector is undefined, so the pages past the end skip this check.
    if (!titles.empty()) {
      EXPECT_EQ(titles.front(), c.first) << c.query;
    }
    // The total stays 25 even for pages past the end, where no row is left to carry it.
    EXPECT_EQ(r.Result().at("totalRows").as_int64(), 25) << c.query;
  }
}

TEST_F(StartLists, PageValuesAreCheckedAndZeroesLeftOut) {
  auto k = Class(1001, "K1");
  Grant(kOrgA, k.obj, k.stage);
  // Two kinds of refusal: a value that is a number but unusable as a page gives 4002 with status
  // 200, and one that is missing, empty or not accepted as a number gives 4005 with status 422.
  // The exponent form 2e1 belongs to the second kind. For the smallest int64 even currentPage - 1
  // would overflow, yet it must answer like any other page below 1.
  struct Case {
    const char* query;
    int64_t code;
    const char* msg;
  } cases[] = {
      {"currentPage=0&perPage=20", 4002, "Возникла ошибка при выполнении запроса"},
      {"currentPage=1.5&perPage=20", 4002, "Возникла ошибка при выполнении запроса"},  // reads as 0
      {"currentPage=-9223372036854775808&perPage=9223372036854775807", 4002, "Возникла ошибка при выполнении запроса"},
      {"currentPage=1&perPage=-1", 4002, "Возникла ошибка при выполнении запроса"},
      {"currentPage=x&perPage=20", 4005, "Переданы неверные параметры"},
      {"perPage=20", 4005, "Переданы неверные параметры"},
      {"currentPage=1&perPage=", 4005, "Переданы неверные параметры"},
      {"currentPage=1&perPage=2e1", 4005, "Переданы неверные параметры"},
  };
  for (const auto& c : cases) {
    auto r = Documents(c.query);
    EXPECT_EQ(r.Code(), c.code) << c.query << " " << Json(r.body);
    EXPECT_EQ(r.Msg(), c.msg) << c.query;
    EXPECT_EQ(r.status, c.code == 4005 ? 422 : 200) << c.query;
  }
  // Unlike a perPage of -1, zero is accepted: no items, but the one class is still counted. The
  // perPage key is missing from the answer because its value is zero.
  auto r = Documents("currentPage=1&perPage=0");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(Json(r.Result()), R"({"items":[],"totalRows":1,"currentPage":1})");
}

TEST_F(StartLists, TheFilterIsAPatternBoundAsAValue) {
  int id = 3000;
  for (const char* name : {"Invoice", "inv-x-ce", "ice", "O'Brien", "100% готово", "a_b"}) {
    auto k = Class(++id, name);
    Grant(kOrgA, k.obj, k.stage);
  }
  // The star stands for any run of characters and case is ignored, so inv*ce finds Invoice and
  // inv-x-ce but not ice. A percent sign, sent as %25, is a wildcard too and finds all six, not
  // just the title that contains one. The quotes have to arrive as plain characters: the last
  // filter matches nothing, whereas as part of the SQL its condition would be true for every row.
  struct Case {
    const char* filter;  // as sent in the query
    const char* echoed;
    std::vector<std::string> titles;
  } cases[] = {
      {"inv*ce", "inv*ce", {"Invoice", "inv-x-ce"}},
      {"O'B", "O'B", {"O'Brien"}},
      {"%25", "%", {"100% готово", "a_b", "ice", "inv-x-ce", "Invoice", "O'Brien"}},
      {"a_b", "a_b", {"a_b"}},
      {"'%20or%201=1%20--", "' or 1=1 --", {}},
  };
  for (const auto& c : cases) {
    auto r = Documents(std::string("currentPage=1&perPage=20&filter=") + c.filter);
    ASSERT_EQ(r.Code(), 0) << c.filter << " " << Json(r.body);
    auto titles = Titles(r);
    auto want = c.titles;
    // Both sides are sorted in the same way because this test is about which titles match; how the
    // database orders mixed case does not matter.
    std::sort(titles.begin(), titles.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(titles, want) << c.filter;
    EXPECT_EQ(r.Result().at("filter").as_string(), c.echoed);
    // The total counts the filtered rows, not the six classes that exist.
    EXPECT_EQ(r.Result().at("totalRows").as_int64(), static_cast<int64_t>(want.size())) << c.filter;
  }
}

TEST_F(StartLists, AFailingCountSaysWhichListFailed) {
  auto k = Class(1001, "K1");
  Grant(kOrgA, k.obj, k.stage);
  // The real function is kept under another name and one that raises takes its place with the same
  // signature, so the list query fails inside the database. The raised text must appear at the end
  // of the list's own message.
  db_->Exec("alter function pkls.get_system_wide(bigint, uuid) rename to get_system_wide_kept");
  db_->Exec("create function pkls.get_system_wide(p_kind bigint, p_cls uuid) returns boolean language plpgsql"
            " as 'begin raise exception ''boom''; end'");
  auto r = Documents();
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при получении списка документов boom");
  // The replacement has to be dropped before the rename, since two functions cannot share a name
  // and argument types. The checks above are EXPECTs, so a failed one does not skip this repair,
  // without which later tests on the same database would hit the raising function.
  db_->Exec("drop function pkls.get_system_wide(bigint, uuid)");
  db_->Exec("alter function pkls.get_system_wide_kept(bigint, uuid) rename to get_system_wide");
  EXPECT_EQ(Documents().Code(), 0);
}

TEST_F(StartLists, ReportsOfTheReportOwnerFavouritesFirst) {
  auto r1 = ReportClass(501, "R1");
  auto r2 = ReportClass(502, "R2");
  auto r3 = ReportClass(503, "R3", "00000000-0000-4000-8000-000000000009");
  GrantAnywhere(kOrgA, r1);
  GrantAnywhere(kOrgA, r2);
  GrantAnywhere(kOrgB, r2);
  // Granted like R1 but held by another owner, so it is missing from the expected result and from
  // its total of 2.
  GrantAnywhere(kOrgA, r3);
  // The favourite is not the class object but a separate object that names the report by its
  // number, 502. R2 therefore comes before R1, and with grants in two organisations its "org" is
  // empty.
  auto named = Object(4, "Отчёт R2");
  db_->Exec("insert into op_num (id_obj, id_prmt, vl) values ($1::uuid, 20002616, 502)", {named});
  Favourite(13037629, named);
  for (const auto& base : kBothVersions) {
    auto r = Get("/get-list-rep?currentPage=1&perPage=20", base);
    ASSERT_EQ(r.Code(), 0) << base << " " << Json(r.body);
    EXPECT_EQ(Json(r.Result()), R"({"items":[{"id":"502","title":"R2","org":""},{"id":"501","title":"R1","org":")" + kOrgA +
                                    R"("}],"totalRows":2,"currentPage":1,"perPage":20})");
  }
  auto r = Get("/get-list-rep?currentPage=1&perPage=20&filter=r1");
  EXPECT_EQ(Titles(r), std::vector<std::string>{"R1"});
}

TEST_F(StartLists, ServicesAreFoundByTitleOrCategory) {
  auto s1 = Service(77, "Склад");
  Text(s1, 20005942, "Логистика");
  GrantAnywhere(kOrgA, s1);
  // Granted, but its flag is false, so the service does not appear in the answer.
  auto s2 = Service(78, "Касса", false);
  GrantAnywhere(kOrgA, s2);
  auto s3 = Service(79, "Архив");
  GrantAnywhere(kOrgA, s3);
  GrantAnywhere(kOrgB, s3);
  // Moves s3 to the front. Its two grants leave "org" empty, while s1 with one grant shows A.
  Favourite(13037628, s3);
  for (const auto& base : kBothVersions) {
    auto r = Get("/get-list-serv?currentPage=1&perPage=20", base);
    ASSERT_EQ(r.Code(), 0) << base << " " << Json(r.body);
    EXPECT_EQ(Items(r), (std::vector<std::string>{R"({"id":"79","title":"Архив","org":""})",
                                                  R"({"id":"77","title":"Склад","org":")" + kOrgA + R"(","category":"Логистика"})"}));
  }
  // "лог" does not occur in the title Склад, only in its category Логистика and in another case,
  // so this match can come only from the category.
  auto r = Get("/get-list-serv?currentPage=1&perPage=20&filter=лог");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(Titles(r), std::vector<std::string>{"Склад"});
  EXPECT_EQ(r.Result().at("totalRows").as_int64(), 1);
}

TEST_F(StartLists, NoGrantsNoEntries) {
  // The class exists but nobody has a grant for it. An empty list is a success on all three
  // routes: code 0, a total of 0, and the page values sent back.
  Class(1001, "K1");
  for (const char* path : {"/get-list-doc", "/get-list-rep", "/get-list-serv"}) {
    auto r = Get(std::string(path) + "?currentPage=1&perPage=20");
    ASSERT_EQ(r.Code(), 0) << path << " " << Json(r.body);
    EXPECT_EQ(Json(r.Result()), R"({"items":[],"totalRows":0,"currentPage":1,"perPage":20})") << path;
  }
}

}  // namespace
}  // namespace tarvik::testing
