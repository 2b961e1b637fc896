// POST "/queries", PUT and DELETE "/queries/:id": creating, saving and deleting named SQL texts.
// A name must be unique across both tables; the check and the write are not locked together.
#include <optional>
#include <string>

#include <boost/json/array.hpp>

#include "internal/server/api/v2/adm/adm.h"
#include "internal/server/api/v2/adm/queries.h"
#include "internal/server/api/v2/adm/steps.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/models/sql_editor.h"
#include "internal/server/response/response.h"
#include "pkg/global/text.h"

namespace tarvik::api::adm {
namespace {

namespace keys = httpserver::keys;

constexpr std::string_view kNameTaken =
    "select 1 from sys_sql where name = :name union all select 1 from sys_sql_core where name = :name";
constexpr std::string_view kNameTakenByOther =
    "select 1 from sys_sql where name = :name and id_sys_sql <> :id "
    "union all select 1 from sys_sql_core where name = :name and id_sys_sql <> :id";

constexpr std::string_view kCreateCheckFailed = "Возникла тела подзапроса";
constexpr std::string_view kUpdateCheckFailed = "Возникла ошибка в теле подзапроса";
constexpr std::string_view kCreateConflict = "Ошибка! Произошел конфликт имен в системных таблицах.";
constexpr std::string_view kUpdateConflict =
    "Ошибка! Произошел конфликт имен в системных таблицах. Следует выбрать другое название запроса.";

// The class id and direction are columns of sys_sql only; empty values are stored as NULL.
std::string InsertText(std::string_view table) {
  if (table == kSysSqlCore)
    return "insert into sys_sql_core (name, body, id_prsn) values (:name, :body, :id_prsn) returning id_sys_sql";
  return "insert into sys_sql (name, body, id_prsn, id_cls, direction) values (:name, :body, :id_prsn, "
         "nullif(:id_cls, '')::bigint, nullif(:direction, '')) returning id_sys_sql";
}

std::string UpsertText(std::string_view table) {
  constexpr std::string_view kReturning =
      " returning id_sys_sql, to_char(last_modified, 'dd.MM.YYYY HH24:MI:SS') as dt, ppers.get_short_fio(id_prsn) as fio";
  if (table == kSysSqlCore)
    return "insert into sys_sql_core (id_sys_sql, name, body, id_prsn) values (:id, :name, :body, :id_prsn) "
           "on conflict (id_sys_sql) do update set body = excluded.body, name = excluded.name, "
           "id_prsn = excluded.id_prsn" + std::string(kReturning);
  return "insert into sys_sql (id_sys_sql, name, body, id_prsn, id_cls, direction) values (:id, :name, :body, "
         ":id_prsn, nullif(:id_cls, '')::bigint, nullif(:direction, '')) "
         "on conflict (id_sys_sql) do update set body = excluded.body, name = excluded.name, "
         "id_prsn = excluded.id_prsn, id_cls = excluded.id_cls, direction = excluded.direction" +
         std::string(kReturning);
}

void BindText(httpserver::Context& c, dbpg::Conn& conn, const models::SQL& s, std::string_view table) {
  conn.SetParam("name", s.Name);
  conn.SetParam("body", s.Body);
  conn.SetParam("id_prsn", middleware::ContextText(c, keys::kUserId));
  if (table == kSysSql) {
    conn.SetParam("id_cls", s.IdCls);
    conn.SetParam("direction", s.Direction);
  }
}

// Runs the name check in the buffer: whether no other text has the name. A failed check and a
// conflict are answered.
bool NameFree(httpserver::Context& c, dbpg::Conn& conn, std::string_view checkFailed, std::string_view conflict) {
  if (auto st = conn.Exec(dbpg::QueryType::Select); !st) {
    Failed(c, checkFailed, st.error());
    return false;
  }
  if (conn.Count > 0) {
    response::Error(c, conflict);
    return false;
  }
  return true;
}

// The path's id, when it is a UUID; otherwise answered.
bool PathId(httpserver::Context& c, std::string& id) {
  id = c.Param("id");
  if (global::IsValidUUID(id)) return true;
  response::ErrorWrongParams(c, kMsgBadId);
  return false;
}

// A save of a text: the body decoded, the name check and the write, then the answer. A new text
// (no id) gets its id from the database and is answered with it. A saved one is written under
// the path's id, which the name check leaves out: keying the write by the body's id would let a
// save overwrite another text past the check. It is answered with its id and modification.
void Save(httpserver::Context& c, const settings::Config& config, const std::optional<std::string>& id) {
  auto s = models::DecodeSQL(c.Body());
  if (!s) {
    WrongJson(c, s.error());
    return;
  }
  const auto table = TargetTable(s->Table);
  auto conn = Connect(c, config);
  if (!conn) return;

  conn->Add(id ? kNameTakenByOther : kNameTaken);
  conn->SetParam("name", s->Name);
  if (id) conn->SetParam("id", *id);
  if (!NameFree(c, *conn, id ? kUpdateCheckFailed : kCreateCheckFailed, id ? kUpdateConflict : kCreateConflict)) return;

  conn->Add(id ? UpsertText(table) : InsertText(table));
  if (id) conn->SetParam("id", *id);
  BindText(c, *conn, *s, table);
  if (auto st = conn->Exec(dbpg::QueryType::InsertReturning); !st) {
    QueryFailed(c, kMsgBodyFailed, st.error());
    return;
  }
  if (conn->Count == 0) {
    response::Default(c);
    return;
  }
  if (!id) {
    response::Default(c, boost::json::value(conn->Vls(1, 1)));
    return;
  }
  models::SQL saved;
  saved.Id = conn->Vls(1, "id_sys_sql");
  saved.Modified = ModifiedText(conn->Vls(1, "dt"), conn->Vls(1, "fio"));
  response::Default(c, models::ToJsonValue(saved));
}

}  // namespace

httpserver::Handler CreateQuery(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    if (!AdminOnly(c)) return;
    Save(c, config, std::nullopt);
  };
}

httpserver::Handler UpdateQuery(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    if (!AdminOnly(c)) return;
    std::string id;
    if (!PathId(c, id)) return;
    Save(c, config, id);
  };
}

// Both deletions belong together: they run in one transaction, so a failing second one leaves
// the first undone.
httpserver::Handler DeleteQuery(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    if (!AdminOnly(c)) return;
    std::string id;
    if (!PathId(c, id)) return;
    auto conn = Connect(c, config);
    if (!conn) return;
    if (auto st = conn->BeginTrans(); !st) {
      QueryFailed(c, kMsgBodyFailed, st.error());
      return;
    }
    boost::json::array deleted;
    for (auto table : kSqlTables) {
      conn->Add("delete from " + std::string(table) + " where id_sys_sql = :id returning id_sys_sql");
      conn->SetParam("id", id);
      if (auto st = conn->Exec(dbpg::QueryType::DeleteReturning); !st) {
        (void)conn->RollbackTrans();
        QueryFailed(c, kMsgBodyFailed, st.error());
        return;
      }
      for (int row = 1; row <= conn->Count; ++row) deleted.emplace_back(conn->Vls(row, 1));
    }
    if (auto st = conn->CommitTrans(); !st) {
      QueryFailed(c, kMsgBodyFailed, st.error());
      return;
    }
    if (deleted.empty()) {
      response::Default(c);
      return;
    }
    response::Default(c, std::move(deleted));
  };
}

}  // namespace tarvik::api::adm
