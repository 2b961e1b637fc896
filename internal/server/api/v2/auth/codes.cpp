// One-time codes: whose a code is, whether a login is free for its holder, and deleting it.
#include <boost/json/object.hpp>

#include "internal/server/api/v2/auth/codes_guard.h"
#include "internal/server/api/v2/auth/credentials.h"
#include "internal/server/api/v2/auth/credentials_steps.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/models/payloads.h"

namespace tarvik::api::auth {
namespace {

using namespace credentials;

// The name by which GetSql is asked for the statement, not SQL itself. Its rows must have the
// columns "displayName" and "login", which CheckCode reads by name.
constexpr std::string_view kCodeValidation = "валидация одноразового кода входа";

// Exactly one row: 1 when another active employee (one not holding the code) has the login.
constexpr std::string_view kLoginTaken =
    "select count(*)::int from (select 1 from o"
    " join op_vl l on l.id_obj = o.id_obj and l.id_prmt = 13036439"
    " where o.id_cls = 123531 and o.act <> 2 and lower(l.vl) = lower(:login)"
    " and not exists (select 1 from op_vl c where c.id_obj = o.id_obj and c.id_prmt = 20001781 and c.vl = :code)"
    " limit 1) t";

// The code and its date are separate properties in separate tables, so DeleteCode has to run both
// statements. They delete by employee, not by code, so every value the employee has for the two
// properties goes.
constexpr std::string_view kDeleteCodeDate = "delete from op_vl_dt where id_obj = :id_obj::uuid and id_prmt = 20001782";
constexpr std::string_view kDeleteCode = "delete from op_vl where id_obj = :id_obj::uuid and id_prmt = 20001781";

constexpr std::string_view kActionCheckCode = "Проверка одноразового кода";
constexpr std::string_view kActionCheckLogin = "Проверка логина по одноразовому коду";
constexpr std::string_view kActionDeleteCode = "Удаление одноразового кода";

}  // namespace

// Binds the body before opening a connection, so a malformed request costs none. OpenCodeRequest
// then refuses a blocked address before the code reaches a query.
httpserver::Handler CheckCode(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    auto payload = BindCleaned<models::CheckCodePayload>(c, validator, {&models::CheckCodePayload::Code});
    if (!payload) return;
    auto req = OpenCodeRequest(c, config);
    if (!req) return;

    dbpg::GetSql(req->conn, kCodeValidation);
    req->conn.SetParam("code", payload->Code);
    if (!RunOrAnswer(c, req->conn, dbpg::QueryType::Select)) return;
    if (req->conn.Count == 0) {
      // These counted misses are what the check in OpenCodeRequest relies on to refuse an address
      // later, so a new exit for an unknown code has to count it too.
      CountWrongCode(req->conn, req->info, kActionCheckCode);
      response::Error(c, kCodeUnknown);
      return;
    }
    response::Default(c, boost::json::object{{"displayName", req->conn.Vls(1, "displayName")},
                                             {"login", req->conn.Vls(1, "login")}});
  };
}

// Answers with the count as text: "1" when another active employee has the login, "0" when it is
// free or belongs to the code's holder. The first query only tells whether the code is known; the
// second decides the answer.
httpserver::Handler CheckLogin(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    using P = models::CheckLoginPayload;
    auto payload = BindCleaned<P>(c, validator, {&P::Code, &P::Login});
    if (!payload) return;
    auto req = OpenCodeRequest(c, config);
    if (!req) return;

    // The answer says whether the code's holder owns the login, so a wrong code is counted.
    std::optional<std::string> holder;
    if (!LookUpHolder(c, req->conn, payload->Code, holder)) return;
    // A wrong code is counted but does not end the request. The query below then excludes nobody,
    // and its answer tells only whether an active employee has the login.
    if (!holder) CountWrongCode(req->conn, req->info, kActionCheckLogin);

    req->conn.Add(kLoginTaken);
    req->conn.SetParam("login", payload->Login);
    req->conn.SetParam("code", payload->Code);
    if (!RunOrAnswer(c, req->conn, dbpg::QueryType::Select)) return;
    // count(*) yields a row even when nothing matches, so row 1 is read without looking at Count.
    response::Default(c, boost::json::value(std::to_string(req->conn.Vli64(1, 1))));
  };
}

httpserver::Handler DeleteCode(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    auto payload = BindCleaned<models::DeleteCodePayload>(c, validator, {&models::DeleteCodePayload::Code});
    if (!payload) return;
    auto req = OpenCodeRequest(c, config);
    if (!req) return;
    auto& conn = req->conn;

    std::optional<std::string> holder;
    // The deletes need the employee's id, so the code is first resolved to its holder.
    if (!LookUpHolder(c, conn, payload->Code, holder)) return;
    if (!holder) {
      CountWrongCode(conn, req->info, kActionDeleteCode);
      response::Error(c, kCodeUnknown);
      return;
    }

    // The guard is in place before the transaction begins, so no return between the begin and the
    // commit can come ahead of it.
    RollbackOnExit rollback(conn);
    if (!BeginOrAnswer(c, conn)) return;
    for (auto sql : {kDeleteCodeDate, kDeleteCode}) {
      conn.Add(sql);
      conn.SetParam("id_obj", *holder);
      // A failure returns before the commit, so the date is not deleted on its own while the code
      // stays.
      if (!RunOrAnswer(c, conn, dbpg::QueryType::Delete)) return;
    }
    if (!CommitOrAnswer(c, conn)) return;
    response::Success(c, "Одноразовый код удалён успешно", boost::json::value("ok"));
  };
}

}  // namespace tarvik::api::auth
