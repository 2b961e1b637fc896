#pragma once
// Actions of an open service form: POST /services/:idServ/exec-action runs the action the body
// names in the database ("serv ExecAction") and tells the client to close the form. The action
// "close" closes it without touching the database.
//
// Connections: one of the request's database, taken only for an action that runs, never
// cancelled by the client going (the action writes).

#include <array>
#include <string>
#include <string_view>

#include "internal/server/common/program.h"
#include "internal/server/models/validator.h"
#include "pkg/global/error.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::serv {

// The body of an action and the record the database gets; members left out when empty.
struct ExecActionRequest {
  std::string Action;  // "action"
  std::string IdOrg;   // "id_org"
  std::string IdServ;  // "id_serv"
  std::string UserId;  // "user_id"

  static constexpr std::string_view kTypeName = "ExecActionRequest";
  static const std::array<models::Field<ExecActionRequest>, 4>& Fields() {
    static const std::array<models::Field<ExecActionRequest>, 4> fields{{
        {"Action", "action", "", "", &ExecActionRequest::Action},
        {"IdOrg", "id_org", "", "", &ExecActionRequest::IdOrg},
        {"IdServ", "id_serv", "", "", &ExecActionRequest::IdServ},
        {"UserId", "user_id", "", "", &ExecActionRequest::UserId},
    }};
    return fields;
  }
};

// The record's JSON text, its members in order and the empty ones left out.
std::string ExecActionJson(const ExecActionRequest& r);

httpserver::Handler ExecAction(common::IProgram& program);

}  // namespace tarvik::serv
