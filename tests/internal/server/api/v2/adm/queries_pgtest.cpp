// The stored query editor through the API v2 table: the list with its pages and filter, reading
// with the edit mark, creating, saving and deleting, with the rows they leave.
#include <gtest/gtest.h>

#include "tests/internal/server/api/v2/credentials_kit.h"

namespace tarvik::testing {
namespace {

// Fixture for the two tables of stored queries, sys_sql and sys_sql_core. Both are emptied first,
// because the tests compare complete lists and row counts and rows already present would disturb
// them.
class Queries : public CredentialsTest {
protected:
  void SetUp() override {
    Open("adm_queries");
    db_->Exec("delete from sys_sql");
    db_->Exec("delete from sys_sql_core");
    a_ = kit_->Employee("Иванов Иван Иванович", "ivanov", "a", true);
    aFamily_ = kit_->OpenFamily(a_);
  }
  Reply Call(const std::string& method, const std::string& path, const std::string& body = {}) {
    return CallAs(a_, aFamily_, method, path, body);
  }
  // Takes the caller explicitly, for the test where two administrators open the same text.
  Reply CallAs(const std::string& who, const std::string& family, const std::string& method, const std::string& path,
               const std::string& body = {}) {
    return kit_->Call(method, "/adm" + path, body, {kit_->Bearer(who, family)});
  }
  // The table name is joined into the statement because an identifier cannot be a parameter, so
  // only fixed names may be passed; name and text travel as values. The row gets no saver, which
  // shows later in its "modified" field.
  std::string Store(const std::string& table, const std::string& name, const std::string& body = "select 1") {
    return db_->Scalar("insert into " + table + " (name, body) values ($1, $2) returning id_sys_sql::text", {name, body});
  }
  // The names of a list answer, in order.
  static std::vector<std::string> Names(const Reply& r) {
    std::vector<std::string> out;
    for (const auto& i : r.Result().at("items").as_array()) out.emplace_back(i.at("name").as_string());
    return out;
  }
  std::string Count(const std::string& table) { return db_->Scalar("select count(*) from " + table); }

  std::string a_, aFamily_;
};

TEST_F(Queries, TheListPagesBothTablesByName) {
  Store("sys_sql", "в");
  Store("sys_sql_core", "а");
  Store("sys_sql", "д");
  Store("sys_sql_core", "г");
  Store("sys_sql", "б");
  // By name the five rows are а, б, в, г, д, drawn alternately from both tables. Page 2 of two is
  // therefore в and г, and they come from different tables, so sorting must happen after the
  // tables are joined.
  auto r = Call("GET", "/queries?currentPage=2&perPage=2");
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(Names(r), (std::vector<std::string>{"в", "г"}));
  EXPECT_EQ(r.Result().at("totalRows").as_int64(), 5);
  EXPECT_EQ(r.Result().at("currentPage").as_int64(), 2);
  EXPECT_EQ(r.Result().at("perPage").as_int64(), 2);
  EXPECT_FALSE(r.Result().as_object().contains("filter"));
  EXPECT_EQ(r.Result().at("items").at(0).at("id").as_string().size(), 36u);
}

TEST_F(Queries, TheListWantsNumericPages) {
  // Missing, empty and non-numeric values are refused before the database is asked. So is the
  // largest 64-bit page, for which (page - 1) * 2 no longer fits into 64 bits.
  for (const char* q : {"?perPage=2", "?currentPage=abc&perPage=2", "?currentPage=1", "?currentPage=1&perPage=",
                        "?currentPage=9223372036854775807&perPage=2"}) {
    auto r = Call("GET", std::string("/queries") + q);
    EXPECT_EQ(r.status, 422) << q;
    EXPECT_EQ(r.Code(), 4005) << q;
    EXPECT_EQ(r.Msg(), "Переданы неверные параметры") << q;
  }
  // Not an integer: page 0, whose negative offset the database refuses.
  for (const char* q : {"?currentPage=1.5&perPage=2", "?currentPage=0&perPage=2"}) {
    // Page 0 with two rows per page means an offset of (0 - 1) * 2 = -2. The answer is then a
    // database error, with the reason in the error list.
    auto r = Call("GET", std::string("/queries") + q);
    EXPECT_EQ(r.Code(), 4002) << q;
    EXPECT_EQ(r.Msg(), "Возникла ошибка при получении списка запросов") << q;
    EXPECT_FALSE(r.Errors().empty());
  }
}

TEST_F(Queries, TheFilterMatchesAnywhereInAnyCaseWithStars) {
  Store("sys_sql", "Акты сверки");
  Store("sys_sql_core", "список АКТОВ");
  Store("sys_sql", "Заказы");
  Store("sys_sql", "авансовый отчёт");
  // Takes the filter both encoded for the address and in plain form, since the answer has to echo
  // the decoded one.
  auto names = [&](const std::string& encoded, const std::string& filter) {
    auto r = Call("GET", "/queries?currentPage=1&perPage=10&filter=" + encoded);
    EXPECT_EQ(r.Code(), 0) << r.Msg();
    EXPECT_EQ(r.Result().at("filter").as_string(), filter);
    return Names(r);
  };
  EXPECT_EQ(names("%D0%B0%D0%BA%D1%82", "акт"), (std::vector<std::string>{"Акты сверки", "список АКТОВ"}));
  // The star spans any characters, so "а*т" also finds "авансовый отчёт". The match ignores letter
  // case but the order does not: the capital of "Акты" sorts before the small letter of
  // "авансовый".
  EXPECT_EQ(names("%D0%B0*%D1%82", "а*т"), (std::vector<std::string>{"Акты сверки", "авансовый отчёт", "список АКТОВ"}));
  const std::string injection = "'; drop table sys_sql; --";
  // The filter is searched for as ordinary text and finds nothing; the three rows still in sys_sql
  // show that the statement inside it did not run.
  EXPECT_EQ(names("%27%3B%20drop%20table%20sys_sql%3B%20--", injection), std::vector<std::string>{});
  EXPECT_EQ(Count("sys_sql"), "3");
}

TEST_F(Queries, ReadingGivesTheTextWithItsTableAndSaver) {
  // Written out in full because Store() leaves the class, the direction and the saver empty, and
  // these are the fields checked here.
  auto id = db_->Scalar(
      "insert into sys_sql (name, body, id_cls, direction, id_prsn) values ('Отчёт', 'select :a', 123531, 'кадры', $1) "
      "returning id_sys_sql::text",
      {a_});
  auto core = Store("sys_sql_core", "Ядро", "select 2");
  auto r = Call("GET", "/queries/" + id);
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  const auto& s = r.Result().as_object();
  EXPECT_EQ(s.at("id").as_string(), id);
  EXPECT_EQ(s.at("name").as_string(), "Отчёт");
  EXPECT_EQ(s.at("body").as_string(), "select :a");
  EXPECT_EQ(s.at("idcls").as_string(), "123531");
  EXPECT_EQ(s.at("direction").as_string(), "кадры");
  EXPECT_EQ(s.at("table").as_string(), "sys_sql");
  std::string modified(s.at("modified").as_string());
  // Lengths count bytes: each Cyrillic letter takes two in UTF-8, so " - Иванов И. И." is 23 long.
  // The date and time in front of it take 19.
  EXPECT_EQ(modified.substr(modified.size() - 23), " - Иванов И. И.") << modified;
  EXPECT_EQ(modified.size(), 19u + 23u);
  EXPECT_FALSE(s.contains("lockinfo"));

  r = Call("GET", "/queries/" + core);
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(r.Result().at("table").as_string(), "sys_sql_core");
  // Fields that are null in the row are left out of the answer, not sent empty.
  EXPECT_FALSE(r.Result().as_object().contains("idcls"));
  EXPECT_FALSE(r.Result().as_object().contains("direction"));
  EXPECT_EQ(r.Result().at("modified").as_string().size(), 19u);  // nobody saved it

  r = Call("GET", "/queries/0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Не найдена запись по указанному ID");
  // An id that is not a UUID is refused as a bad parameter, whereas a well-formed but unknown one,
  // as above, is reported as not found.
  r = Call("GET", "/queries/123");
  EXPECT_EQ(r.Code(), 4005);
  EXPECT_EQ(r.Msg(), "Неправильный идентификатор");
}

TEST_F(Queries, AReaderMarksTheTextForTwoMinutes) {
  auto b = kit_->Employee("Петрова Анна", "petrova", "b", true);
  auto bFamily = kit_->OpenFamily(b);
  auto id = Store("sys_sql", "Общий");
  // Gives the holder of the mark and the seconds it has left, computed by the database so that the
  // test's clock plays no part. It reads the first row and so needs a mark to exist.
  auto mark = [&] {
    return db_->Query("select id_pers::text, extract(epoch from lockuntil - now())::int::text from sys_sqlmanager_lock").at(0);
  };

  ASSERT_EQ(Call("GET", "/queries/" + id).Code(), 0);
  auto first = mark();
  EXPECT_EQ(first[0], a_);
  int left = std::stoi(*first[1]);
  // Two minutes are 120 seconds; ten either way allow for the time the test itself takes.
  EXPECT_GE(left, 110);
  EXPECT_LE(left, 130);
  const std::string until = db_->Scalar("select lockuntil::text from sys_sqlmanager_lock");

  // The second reader still gets the text, with a warning that names the holder. The mark is not
  // taken over: the check of lockuntil further down finds it unchanged.
  auto r = CallAs(b, bFamily, "GET", "/queries/" + id);
  ASSERT_EQ(r.Code(), 0);
  std::string warning(r.Result().at("lockinfo").as_string());
  EXPECT_EQ(warning.rfind("Внимание! Иванов И. И. поставил метку доступа на данный запрос до ", 0), 0u) << warning;
  EXPECT_NE(warning.find(". Возможны потери данных при несогласованных действиях."), std::string::npos);

  // The holder's own mark gives no warning, and reading again does not renew it, so it runs out
  // two minutes after the first reading.
  r = Call("GET", "/queries/" + id);
  EXPECT_FALSE(r.Result().as_object().contains("lockinfo"));
  EXPECT_EQ(db_->Scalar("select lockuntil::text from sys_sqlmanager_lock"), until);  // not extended

  // Moves the end of the mark into the past instead of waiting two minutes. An expired mark gives
  // no warning and passes to the next reader, and the single row at the end shows that it was
  // replaced, not added to.
  db_->Exec("update sys_sqlmanager_lock set lockuntil = now() - interval '1 second'");
  r = CallAs(b, bFamily, "GET", "/queries/" + id);
  EXPECT_FALSE(r.Result().as_object().contains("lockinfo"));
  EXPECT_EQ(mark()[0], b);
  EXPECT_EQ(Count("sys_sqlmanager_lock"), "1");
}

TEST_F(Queries, CreatingChecksTheNameAcrossBothTables) {
  auto r = Call("POST", "/queries", R"({"name":"Новый","body":"select 1","idcls":"77","direction":"d","isNew":true})");
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  std::string id(r.Result().as_string());
  // The class arrives as a string and is stored in the column id_cls, and the saver is taken from
  // the session since the body does not name one.
  EXPECT_EQ(db_->Query("select name, body, id_cls::text, direction, id_prsn::text from sys_sql where id_sys_sql = $1::uuid", {id})
                .at(0),
            (Row{"Новый", "select 1", "77", "d", a_}));

  r = Call("POST", "/queries", R"({"name":"Ядро","body":"select 2","table":"sys_sql_core","idcls":"77"})");
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(db_->Scalar("select name from sys_sql_core where id_sys_sql = $1::uuid", {std::string(r.Result().as_string())}),
            "Ядро");

  // "abc" is no value for the class column, so the insert fails in the database; the counts at the
  // end confirm that no row came of it.
  r = Call("POST", "/queries", R"({"name":"Плохой","body":"select 3","idcls":"abc"})");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка в теле запроса");

  // Under the other table's name; "other" is no table, so the text would go to sys_sql.
  r = Call("POST", "/queries", R"({"name":"Ядро","body":"select 4","table":"other"})");
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Ошибка! Произошел конфликт имен в системных таблицах.");
  // One row in each table: of the four requests so far only the first two have stored anything.
  EXPECT_EQ(Count("sys_sql") + "/" + Count("sys_sql_core"), "1/1");

  r = Call("POST", "/queries", R"({"name":1})");
  EXPECT_EQ(r.Code(), 4006);
}

TEST_F(Queries, SavingWritesThePathsRowOnly) {
  auto mine = Store("sys_sql", "Мой", "select 1");
  auto other = Store("sys_sql", "Чужой", "select 2");
  // The text keeps its own name here, so the check for a name conflict must leave out the row
  // being saved.
  auto r = Call("PUT", "/queries/" + mine, R"({"id":")" + mine + R"(","name":"Мой","body":"select 10","idcls":"5"})");
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  // The answer holds just the id and the new "modified" line, not the whole text.
  EXPECT_EQ(r.Result().as_object().size(), 2u);
  EXPECT_EQ(r.Result().at("id").as_string(), mine);
  std::string modified(r.Result().at("modified").as_string());
  EXPECT_EQ(modified.substr(19), " - Иванов И. И.");
  // The saver was empty after Store(), so finding the administrator there shows that saving
  // records who did it.
  EXPECT_EQ(db_->Query("select body, id_cls::text, id_prsn::text, (last_modified > now() - interval '5 s')::text from sys_sql "
                       "where id_sys_sql = $1::uuid",
                       {mine})
                .at(0),
            (Row{"select 10", "5", a_, "true"}));

  // The name is taken by a different row this time, and the save is refused as a whole.
  r = Call("PUT", "/queries/" + mine, R"({"id":")" + mine + R"(","name":"Чужой","body":"select 11"})");
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Ошибка! Произошел конфликт имен в системных таблицах. Следует выбрать другое название запроса.");

  // Another text's id in the body does not redirect the save.
  r = Call("PUT", "/queries/" + mine, R"({"id":")" + other + R"(","name":"Мой","body":"select 12"})");
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  // The row named in the path has changed, while the row whose id stood in the body keeps both its
  // text and its name.
  EXPECT_EQ(db_->Scalar("select body from sys_sql where id_sys_sql = $1::uuid", {mine}), "select 12");
  EXPECT_EQ(db_->Scalar("select body || '/' || name from sys_sql where id_sys_sql = $1::uuid", {other}), "select 2/Чужой");

  // The text travels as a value: its colons, quotes and comment stay as written.
  const std::string tricky = R"(select ':x' -- it's)";
  r = Call("PUT", "/queries/" + mine, R"({"name":"Мой","body":"select ':x' -- it's"})");
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  // Read back through the API, so the text has to survive both the writing and the reading
  // unchanged.
  EXPECT_EQ(Call("GET", "/queries/" + mine).Result().at("body").as_string(), tricky);

  r = Call("PUT", "/queries/x1", R"({"name":"Мой"})");
  EXPECT_EQ(r.Code(), 4005);
}

TEST_F(Queries, DeletingRemovesFromBothTablesTogether) {
  auto id = Store("sys_sql", "Удаляемый");
  auto r = Call("DELETE", "/queries/" + id);
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  // The answer lists the ids that were removed.
  EXPECT_EQ(Json(r.Result()), "[\"" + id + "\"]");
  EXPECT_EQ(Count("sys_sql"), "0");

  // Deleting an id that no longer exists is a success too, but then the answer has no "result" at
  // all.
  r = Call("DELETE", "/queries/" + id);
  EXPECT_EQ(r.Code(), 0);
  EXPECT_FALSE(r.body.as_object().contains("result"));

  id = Store("sys_sql", "Остаётся");
  // Together with the trigger below, this entry is meant to make a delete in sys_sql_core fail
  // while deletes in sys_sql go through.
  db_->Exec("insert into test_fail_updates values ('sys_sql_core')");
  db_->Exec("create trigger test_fail_delete before delete on sys_sql_core for each row execute function test_fail_update()");
  Store("sys_sql_core", "Ядро");
  // Gives the only row of sys_sql_core the same id as the text in sys_sql, so that one request has
  // to delete from both tables.
  db_->Exec("update sys_sql_core set id_sys_sql = $1::uuid", {id});
  r = Call("DELETE", "/queries/" + id);
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка в теле запроса");
  // Both rows are still there: the failure in one table must undo the delete in the other, which
  // requires both to run in one transaction.
  EXPECT_EQ(Count("sys_sql") + "/" + Count("sys_sql_core"), "1/1");
}

}  // namespace
}  // namespace tarvik::testing
