/*
 * Answers which organisations a user may open a class, a service or a kiosk card in. Each handler
 * settles its input, takes a connection, puts one statement into its buffer and turns the rows
 * into a List of ids and titles. The handlers differ in how the statement is chosen and in the
 * error texts: the class and kiosk lists share AnswerOrganisations, while the service list uses
 * RunOrganisations to give both kinds of failure its own message.
 */
#include <string>

#include "internal/server/api/request/request.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/list/steps.h"
#include "internal/server/list/list.h"
#include "internal/server/list/records.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "internal/server/services/kiosk/kiosk.h"
#include "pkg/global/convert.h"

namespace tarvik::list {
namespace {

using response::WithErrors;

constexpr std::string_view kClassOfDocument = "select id_cls from object where id_obj = :id_obj";
constexpr std::string_view kAllOrganisations = "select id_org id, pobj.get_name(id_org) name from pglobal.get_orgs()";
constexpr std::string_view kOrgsOfClass = "getlistOrgs";
constexpr std::string_view kOrgsOfRlsClass = "getlistOrgs_rls";
constexpr std::string_view kOrgsOfService = "getlistOrgsServ";
constexpr std::string_view kOrgsOfCard = "getlistOrgsKiosk";
constexpr int64_t kRlsClass = 151531;

constexpr std::string_view kLoadFailed = "Возникла ошибка при загрузке организаций";
constexpr std::string_view kWrongService = "Неправильный идентификатор сервиса";
constexpr std::string_view kKeyRefused = "Возникла ошибка при проверке ключа агента";

// One Item a row: cells 1 and 2 as texts (NULL as ""). A result with fewer than two columns is
// an error (the range error of the missing cell).
global::Expected<List> ReadOrganisations(const dbpg::Conn& conn) {
  List list;
  list.Items.reserve(static_cast<size_t>(conn.Count));
  for (int row = 1; row <= conn.Count; ++row) {
    // Vl reports a missing cell as an error while Vls only gives a text, so the column is tested
    // here before the texts are read.
    if (auto title = conn.Vl(row, 2); !title) return title.error();
    Item& item = list.Items.emplace_back();
    item.Id = conn.Vls(row, 1);
    item.Title = conn.Vls(row, 2);
  }
  return list;
}

// Runs the buffer and reads its organisations; the error of either step.
global::Expected<List> RunOrganisations(dbpg::Conn& conn) {
  if (auto st = conn.Query(); !st) return st.error();
  return ReadOrganisations(conn);
}

// A failed organisation query answered 4002 with the default message; a result that cannot be
// read also carries its error.
void AnswerOrganisations(httpserver::Context& c, dbpg::Conn& conn) {
  if (auto st = conn.Query(); !st) {
    response::SendErrQuery(c);
    return;
  }
  auto list = ReadOrganisations(conn);
  if (!list) {
    response::ErrorQuery(c, {WithErrors({list.error()})});
    return;
  }
  AnswerRecord(c, *list);
}

}  // namespace

httpserver::Handler GetOrgs(common::IProgram&) {
  return [](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    std::string idCls = c.Param("idCls");
    auto conn = Connect(c);
    if (!conn) return;
    // Anything that reads as no number, "0" itself aside, names a document of the class.
    if (global::ToInt64(idCls) == 0 && idCls != "0") {
      conn->Add(kClassOfDocument);
      conn->SetParam("id_obj", idCls);
      if (auto st = conn->Query(); !st) {
        response::SendErrQuery(c, {std::string(kLoadFailed)});
        return;
      }
      // No such document: the read's error text, which reads as class 0.
      idCls = conn->Vls(1, 1);
    }
    const int64_t classId = global::ToInt64(idCls);
    // One class has a statement of its own; both statements take the same two parameters, so the
    // binding below serves either.
    dbpg::GetSql(*conn, classId == kRlsClass ? kOrgsOfRlsClass : kOrgsOfClass);
    conn->SetParam("userid", userId);
    conn->SetParam("idcls", classId);
    AnswerOrganisations(c, *conn);
  };
}

httpserver::Handler GetOrgsServ(common::IProgram& program) {
  // The handler keeps a reference to the program's validator, so the program must outlive the
  // handler.
  const auto& validator = program.Validate();
  return [&validator](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    const std::string idServ = c.Param("idServ");
    // Checked before a connection is taken, so a wrong id is answered without touching the
    // database.
    if (auto st = validator.Var(idServ, "required,numeric"); !st) {
      response::SendErrWrongParams(c, kWrongService, {st.error()});
      return;
    }
    auto conn = Connect(c);
    if (!conn) return;
    dbpg::GetSql(*conn, kOrgsOfService);
    conn->SetParam("userid", userId);
    conn->SetParam("idServ", global::ToInt64(idServ));
    // A failed query and an unreadable result are answered alike here, with the loading message
    // and the error itself.
    auto list = RunOrganisations(*conn);
    if (!list) {
      response::SendErr(c, kLoadFailed, {list.error()});
      return;
    }
    AnswerRecord(c, *list);
  };
}

httpserver::Handler GetOrgsKiosk(common::IProgram&) {
  return [](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    auto body = models::DecodeJson<GetOrgsKioskRequest>(c.Body());
    if (!body) {
      response::SendErrWrongJson(c);
      return;
    }
    auto conn = Connect(c);
    if (!conn) return;
    auto admin = services::kiosk::IsAdministrator(*conn, userId);
    // This tests whether the question could be answered at all; the answer is *admin below. Mixing
    // them up would treat every successful check as an administrator.
    if (!admin) {
      response::SendErrQuery(c);
      return;
    }
    if (*admin) {
      // An administrator gets every organisation the function returns, with no key check and no
      // card code, so nothing is bound to this statement.
      conn->Add(kAllOrganisations);
    } else {
      // Anyone else must present an accepted agent key first. The check works on the same
      // connection, so the list's statement is loaded only after it.
      if (!services::kiosk::KeyAccepted(*conn, services::kiosk::kKioskKeyCheck, body->AgentId)) {
        response::SendErr(c, kKeyRefused);
        return;
      }
      dbpg::GetSql(*conn, kOrgsOfCard);
      conn->SetParam("id_pers", userId);
      conn->SetParam("code_card", body->CardCode);
    }
    AnswerOrganisations(c, *conn);
  };
}

}  // namespace tarvik::list
