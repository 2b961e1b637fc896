#pragma once
// Engine v1 tables on the fixture database: a document of its own class, table and column
// parameters, table rows and column states, made afresh for each test.

#include <map>
#include <string>
#include <vector>

#include "tests/support/test_database.h"

namespace tarvik::testing {

class EngineV1Kit {
public:
  static constexpr const char* kDoc = "6b3a6d4e-0000-4000-8000-0000000000d1";
  static constexpr const char* kOtherDoc = "6b3a6d4e-0000-4000-8000-0000000000d2";
  static constexpr const char* kOrg = "6b3a6d4e-0000-4000-8000-0000000000a1";
  static constexpr const char* kStage = "6b3a6d4e-0000-4000-8000-0000000000e1";
  static constexpr const char* kUser = "6b3a6d4e-0000-4000-8000-0000000000b1";
  static constexpr int64_t kClass = 7700;
  static constexpr int64_t kTable = 20000100;

  explicit EngineV1Kit(TestDatabase& db) : db_(db) {}

  // Removes what earlier tests made and makes the two documents of the class.
  void Reset() {
    db_.ExecScript(
        "delete from object_relation_count; delete from test_column_state; delete from c where id_cls = 7700;"
        "delete from parameter where id_cls = 7700; delete from object where id_cls = 7700;");
    for (const char* doc : {kDoc, kOtherDoc})
      db_.Exec("insert into object (id_obj, id_cls, name, id_grown, id_stage) values ($1::uuid, 7700, 'Документ', "
               "$2::uuid, $3::uuid)",
               {doc, kOrg, kStage});
  }

  // The table parameter (type 0), its configuration being the table's.
  void Table(const std::string& config = "{}", int64_t id = kTable) {
    Parameter(id, 0, "Таблица", "", 0, config, "0");
  }
  void Column(int64_t id, const std::string& name, const std::string& attr, int64_t type,
              const std::string& config = "{}", const std::string& ord = "", int64_t table = kTable) {
    Parameter(id, table, name, attr, type, config, ord.empty() ? std::to_string(++ord_) : ord);
  }
  void Parameter(int64_t id, int64_t owner, const std::string& name, const std::string& attr, int64_t type,
                 const std::string& config, const std::string& ord) {
    db_.Exec("insert into parameter (id_prmt, id_prmt_own, id_cls, name, attr_prmt, tbl_prmt, id_dct_type, config, ord) "
             "values ($1::bigint, nullif($2::bigint, 0), 7700, $3, nullif($4, ''), 'object_relation_count', $5::bigint, "
             "$6::jsonb, $7)",
             {std::to_string(id), std::to_string(owner), name, attr, std::to_string(type), config, ord});
  }
  // The state and outer-list flag a column row carries.
  void State(int64_t id, const std::string& state, bool pVisible = false) {
    db_.Exec("insert into test_column_state (id_prmt, state, p_visible) values ($1::bigint, $2, $3::boolean) "
             "on conflict (id_prmt) do update set state = excluded.state, p_visible = excluded.p_visible",
             {std::to_string(id), state, pVisible ? "true" : "false"});
  }
  // A table row of the document: column to SQL literal; returns its id.
  std::string Row(const std::map<std::string, std::string>& values, const std::string& doc = kDoc,
                  int64_t table = kTable) {
    std::string cols = "id_obj_own, id_prmt", vals = "'" + doc + "'::uuid, " + std::to_string(table);
    for (const auto& [col, literal] : values) {
      cols += ", " + col;
      vals += ", " + literal;
    }
    return db_.Scalar("insert into object_relation_count (" + cols + ") values (" + vals +
                      ") returning id_obj_rlt_cnt::text");
  }

private:
  TestDatabase& db_;
  int ord_ = 0;
};

}  // namespace tarvik::testing
