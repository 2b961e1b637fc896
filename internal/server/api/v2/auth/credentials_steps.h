#pragma once
// The first steps the credential handlers share: the body decoded, the named text fields
// cleaned by the user-content HTML policy, the record validated, the request's connection
// taken; each failure is answered here and ends the chain.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "internal/server/api/request/request.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/journal/journal.h"
#include "internal/server/models/bind.h"
#include "internal/server/models/client_info.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "pkg/htmlsanitize/htmlsanitize.h"
#include "pkg/httpserver/context.h"
#include "pkg/settings/config.h"

namespace tarvik::api::auth::credentials {

// Cleaning comes before validation, so a field that cleans to nothing fails "required".
template <class T>
std::optional<T> BindCleaned(httpserver::Context& c, const models::Validator& v,
                             std::initializer_list<std::string T::*> cleaned) {
  return models::BindJSON<T>(c, v, [&cleaned](T& record) {
    for (auto field : cleaned) record.*field = htmlsanitize::UGC(record.*field);
  });
}

// A connection of the request's database, cancelled with the request.
using request::Connect;

// Runs the buffer; a failure is answered with ErrorQuery and the error's text.
using request::RunOrAnswer;

// The transaction steps, answering "Возникла ошибка при начале (фиксации) транзакции".
bool BeginOrAnswer(httpserver::Context& c, dbpg::Conn& conn);
bool CommitOrAnswer(httpserver::Context& c, dbpg::Conn& conn);

// An unsuccessful entry of the action with the caller's address and device.
journal::ActivityEntry StartEntry(const models::ClientInfo& info, std::string_view action);

// Rolls back a transaction the handler left open on its way out.
class RollbackOnExit {
public:
  explicit RollbackOnExit(dbpg::Conn& conn) : conn_(conn) {}
  ~RollbackOnExit() {
    if (conn_.InTransaction()) (void)conn_.RollbackTrans();
  }
  RollbackOnExit(const RollbackOnExit&) = delete;
  RollbackOnExit& operator=(const RollbackOnExit&) = delete;

private:
  dbpg::Conn& conn_;
};

}  // namespace tarvik::api::auth::credentials
