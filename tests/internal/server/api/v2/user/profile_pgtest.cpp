/*
 * Checks what the profile and base-tabs routes tell an employee, with the data behind each answer
 * written straight into the tables. Object makes an object, Row relates two objects under a
 * parameter id, and Role uses both to build an organisation's role that grants classes. Answers
 * are compared as parsed JSON, so the order of keys in an object is free while the order of array
 * elements is checked.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "tests/internal/server/api/v2/credentials_kit.h"

namespace tarvik::testing {
namespace {

class Profile : public CredentialsTest {
protected:
  void SetUp() override {
    Open("user_profile");
    user_ = kit_->Employee("Иванов Иван", "ivanov", "p");
    bearer_ = kit_->Bearer(user_, kit_->OpenFamily(user_));
  }
  Reply Get(const std::string& path) { return kit_->Call("GET", path, "", {bearer_}); }
  // An empty name or grown is stored as null, but an empty code as an empty string. For a role,
  // grown is the organisation it belongs to.
  std::string Object(const std::string& name, const std::string& code = "", const std::string& grown = "",
                     int act = 1, int cls = 1) {
    return db_->Scalar("insert into object (id_cls, name, code, code_cond, id_grown, act) values ($1::bigint, nullif($2, ''),"
                       " $3, null, nullif($4, '')::uuid, $5::smallint) returning id_obj::text",
                       {std::to_string(cls), name, code, grown, std::to_string(act)});
  }
  void Row(const std::string& prmt, const std::string& own, const std::string& mem) {
    db_->Exec("insert into object_relation_count (id_prmt, id_obj_own, id_obj_mem) values ($1::bigint, $2::uuid, $3::uuid)",
              {prmt, own, mem});
  }
  // A role of the organisation granting that many classes.
  std::string Role(const std::string& name, const std::string& org, int classes, const std::string& descr = "",
                   int act = 1) {
    const std::string role = Object(name, "", org, act);
    // Each class is a new object tied to the role under 13035637. The number matters: the profile
    // leaves out a role that has none.
    for (int i = 0; i < classes; ++i) Row("13035637", role, Object("Класс " + std::to_string(i)));
    if (!descr.empty()) db_->Exec("insert into op_vl (id_obj, id_prmt, vl) values ($1::uuid, 20002582, $2)", {role, descr});
    return role;
  }

  std::string user_;
  httpserver::Header bearer_;
};

TEST_F(Profile, EverythingTheEmployeeHas) {
  // Stored as 1990-04-07 and shown day first, as 07.04.1990.
  db_->Exec("update object set day_doc = '1990-04-07' where id_obj = $1::uuid", {user_});
  db_->Exec("insert into op_vl (id_obj, id_prmt, vl) values ($1::uuid, 176205, '+7 900 000-00-00'), ($1::uuid, 176206, 'i@x.ru')", {user_});
  db_->Exec("insert into test_positions values ($1::uuid, 'Инженер')", {user_});
  const std::string photo = db_->Scalar("insert into linked_files (orig_file_name) values ('me.png') returning id::text");
  db_->Exec("insert into op_file (id_obj, id_prmt, filename) values ($1::uuid, 20013112, $2)", {user_, photo});
  const std::string alpha = Object("", "Альфа");
  const std::string beta = Object("", "Бета");
  // When code_cond is set it is shown as the organisation's name in place of code; the other
  // organisation has none and appears under its code.
  db_->Exec("update object set code_cond = 'ООО «Альфа»' where id_obj = $1::uuid", {alpha});
  Row("13036222", user_, Role("Бухгалтер", alpha, 1, "Учёт"));
  Row("13036222", user_, Role("Кассир", alpha, 2));
  // Has no classes, so it must be missing from accessRoles. The next role has three but is stored
  // with act 2, and is missing as well.
  Row("13036222", user_, Role("Гость", alpha, 0));
  Row("13036222", user_, Role("Старый", alpha, 3, "", 2));
  Row("13036222", user_, Role("Менеджер", beta, 1, "Продажи"));
  // Related under 20002588, so it is listed in prodRoles. Neither act 2 nor the lack of classes
  // keeps it out there, unlike in accessRoles.
  Row("20002588", user_, Object("Сборщик", "", beta, 2));

  auto r = Get("/user/profile");
  ASSERT_EQ(r.Code(), 0) << r.raw;
  // The role with two classes comes before the one with a single class, and a role without a
  // description has no "descr" key at all.
  EXPECT_EQ(r.Result(), boost::json::parse(R"({"name":"Иванов Иван","photo":")" + photo +
                                           R"(","birthday":"07.04.1990","phone":"+7 900 000-00-00","email":"i@x.ru",)"
                                           R"("position":"Инженер","accessRoles":[)"
                                           R"({"id":")" + beta + R"(","orgName":"Бета","orgRoles":[{"name":"Менеджер","descr":"Продажи"}]},)"
                                           R"({"id":")" + alpha + R"(","orgName":"ООО «Альфа»","orgRoles":[{"name":"Кассир"},)"
                                           R"({"name":"Бухгалтер","descr":"Учёт"}]}],)"
                                           R"("prodRoles":[{"id":")" + beta + R"(","orgName":"Бета","orgRoles":[{"name":"Сборщик"}]}]})"))
      << r.raw;
}

TEST_F(Profile, NothingButTheName) {
  // Missing data leaves its key out instead of giving null or "". Only accessRoles stays, as an
  // empty array.
  EXPECT_EQ(Get("/user/profile").Result(), boost::json::parse(R"({"name":"Иванов Иван","accessRoles":[]})"));
  // Only a photo the user set: the profile shows the personnel one alone.
  const std::string own = db_->Scalar("insert into linked_files (orig_file_name) values ('me.png') returning id::text");
  db_->Exec("insert into op_file (id_obj, id_prmt, filename) values ($1::uuid, 20013134, $2)", {user_, own});
  EXPECT_FALSE(Get("/user/profile").Result().as_object().contains("photo"));

}

TEST_F(Profile, AFailingStatementIsTold) {
  // One broken statement fails the whole profile; no partial answer is given.
  db_->Exec("drop function ppers.get_position(uuid)");
  auto r = Get("/user/profile");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при получении профиля пользователя (1)");
  EXPECT_EQ(r.Errors().size(), 1u);
}

TEST_F(Profile, BaseTabs) {
  EXPECT_EQ(Get("/user/base-tabs").Result(), boost::json::array());
  // Inserted as 2, 1 and expected as 1, 2, so the order can't come from insertion. A null flag
  // reads as false and a null icon as "".
  db_->Exec("insert into test_base_tabs values (2, 'Задачи', null, false, 'tasks', 'mdi-check'),"
            " (1, 'Главная', true, true, 'home', null)");
  EXPECT_EQ(Get("/user/base-tabs").Result(),
            boost::json::parse(R"([{"title":"Главная","pinned":true,"root":true,"key":"home","icon":""},)"
                               R"({"title":"Задачи","pinned":false,"root":false,"key":"tasks","icon":"mdi-check"}])"));
  // The query is looked up in sys_sql by name, so a missing text must be reported as an error and
  // not as an empty list.
  db_->Exec("delete from sys_sql where name = 'Получение базовых вкладок'");
  auto r = Get("/user/base-tabs");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при получении базовых вкладок");
}

}  // namespace
}  // namespace tarvik::testing
