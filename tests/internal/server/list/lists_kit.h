#pragma once
// A suite's fixture for the list routes: the calling employee, two organisations A < B, and
// helpers that make classes, grants, links and parameter values the way the project database
// keeps them.

#include <string>
#include <vector>

#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {

inline const std::string kOrgA = "a0000000-0000-4000-8000-00000000000a";
inline const std::string kOrgB = "b0000000-0000-4000-8000-00000000000b";

class ListsTest : public WorkspaceTest {
protected:
  void OpenLists(const std::string& suite) {
    OpenWorkspace(suite);
    db_->Exec("insert into object (id_obj, id_cls, name) values ($1::uuid, 1, 'Альфа'), ($2::uuid, 1, 'Бета')",
              {kOrgA, kOrgB});
    db_->Exec("insert into test_orgs values ($1::uuid), ($2::uuid)", {kOrgA, kOrgB});
  }

  // A new object of the class; its id.
  std::string Object(int64_t cls, const std::string& name = "", const std::string& org = "", int act = 1) {
    return db_->Scalar("insert into object (id_cls, name, id_grown, act) values ($1::bigint, $2, nullif($3, '')::uuid,"
                       " $4::smallint) returning id_obj::text",
                       {std::to_string(cls), name, org, std::to_string(act)});
  }
  void Flag(const std::string& obj, int64_t prmt, bool value) {
    db_->Exec("insert into op_bool (id_obj, id_prmt, vl) values ($1::uuid, $2::bigint, $3::boolean)",
              {obj, std::to_string(prmt), value ? "true" : "false"});
  }
  void Text(const std::string& obj, int64_t prmt, const std::string& value) {
    db_->Exec("insert into op_vl (id_obj, id_prmt, vl) values ($1::uuid, $2::bigint, $3)", {obj, std::to_string(prmt), value});
  }
  void Link(const std::string& own, int64_t prmt, const std::string& mem, int position = 0) {
    db_->Exec("select test_link($1::uuid, $2::bigint, $3::uuid, nullif($4, '0')::int)",
              {own, std::to_string(prmt), mem, std::to_string(position)});
  }

  // A document class offered at the start (flag 13037918), its class object of class
  // objectClass and a first stage.
  struct DocClass {
    std::string id, obj, stage;
  };
  DocClass Class(int64_t id, const std::string& name, bool offered = true, int64_t objectClass = 172974) {
    DocClass k{std::to_string(id), Object(objectClass, name), Object(2, "Этап 1 " + name)};
    db_->Exec("insert into classification (id_cls, name, struct, id_obj) values ($1::bigint, $2, '{}', $3::uuid)",
              {k.id, name, k.obj});
    Flag(k.obj, 13037918, offered);
    Link(k.obj, 20000002, k.stage, 1);
    return k;
  }
  void Grant(const std::string& org, const std::string& obj, const std::string& stage, bool edit = true,
             const std::string& person = "") {
    db_->Exec("select test_grant($1::uuid, $2::uuid, $3::uuid, $4::uuid, $5::boolean)",
              {person.empty() ? user_ : person, org, obj, stage, edit ? "true" : "false"});
  }
  // A favourites object of the user linking to target under link (13037627 classes, 13037628
  // services, 13037629 report objects).
  void Favourite(int64_t link, const std::string& target) {
    auto f = Object(3, "Избранное");
    Link(f, 13035221, user_);
    Link(f, link, target);
  }

  Reply Get(const std::string& path, const std::string& base = "/api/v2") { return As("GET", base + "/list" + path); }
  Reply Post(const std::string& path, const std::string& body, const std::string& base = "/api/v2") {
    return As("POST", base + "/list" + path, body);
  }
  // The items of an answer, each as its JSON text.
  static std::vector<std::string> Items(const Reply& r) {
    std::vector<std::string> out;
    for (const auto& i : r.Result().at("items").as_array()) out.push_back(Json(i));
    return out;
  }
  static std::vector<std::string> Titles(const Reply& r) {
    std::vector<std::string> out;
    for (const auto& i : r.Result().at("items").as_array()) out.emplace_back(i.at("title").as_string());
    return out;
  }
};

}  // namespace tarvik::testing
