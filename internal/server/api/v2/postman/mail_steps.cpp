/*
 * Checks and loads what a mail about an object needs before it can be sent: access to the object,
 * the prepared mail, the mail server's settings and the right to each attached file. The steps run
 * one after another on the connection passed in. The two readers share a path: run a named
 * statement through FirstCell, decode the text of the cell, validate the record. A caller must
 * stop at the first step that fails, because the client has then been answered already.
 */
#include "internal/server/api/v2/postman/mail_steps.h"

#include <algorithm>

#include "internal/server/dbpg/first_cell.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/response/response.h"

namespace tarvik::api::postman {
namespace {

using response::WithErrors;
using response::WithMessage;
using tarvik::postman::MailData;
using tarvik::postman::SMTPSettings;

constexpr std::string_view kPrepareFailed = "Возникла ошибка при получении данных для отправки письма";
constexpr std::string_view kNoAccess = "Нет доступа к документу";
constexpr std::string_view kFileRefused = "Нет доступа к вложенному файлу";

// Of the ids, those the user uploaded; compared as text, so an id that is no UUID matches nothing.
constexpr std::string_view kOwnFilesSql =
    "select id::text as id from linked_files where creator = :id_pers::uuid and id::text in (:ids)";

// Column 1 of row 1 (none for no row or NULL); a failed statement is answered.
std::optional<std::optional<std::string>> FirstCell(httpserver::Context& c, dbpg::Conn& conn) {
  auto cell = dbpg::QueryFirstText(conn);
  if (!cell) {
    response::ErrorQuery(c, {WithErrors({cell.error()})});
    return std::nullopt;
  }
  // The outer optional is empty when the client has been answered; the inner one is empty when the
  // statement ran but gave no value, which the caller still has to answer.
  return std::move(*cell);
}

}  // namespace

bool CheckObjectAccess(httpserver::Context& c, const dbpg::Conn& conn, const std::string& userId,
                       const std::string& idObj) {
  auto access = doc::IsAccessClass(userId, idObj, conn);
  // Looked at before the value, so a check that could not be made is not reported as a refusal.
  if (access.error) {
    response::ErrorQuery(c, {WithErrors({*access.error})});
    return false;
  }
  if (!access.value) {
    response::Error(c, kNoAccess);
    return false;
  }
  return true;
}

std::optional<MailData> ReadPreparedMail(httpserver::Context& c, dbpg::Conn& conn, const models::Validator& validator,
                                         const std::string& idObj, const std::string& userId) {
  dbpg::GetSql(conn, kPreparedMailSql);
  conn.SetParam("id_obj", idObj);
  conn.SetParam("id_pers", userId);
  auto cell = FirstCell(c, conn);
  if (!cell) return std::nullopt;
  if (!*cell) {
    response::Error(c, kPrepareFailed);
    return std::nullopt;
  }
  // The double dereference goes through both optionals to the text; a text that does not decode
  // gets the same answer as a missing one.
  auto mail = tarvik::postman::DecodeMailData(**cell);
  if (!mail) {
    response::Error(c, kPrepareFailed);
    return std::nullopt;
  }
  if (auto st = validator.Validate(*mail); !st) {
    response::ErrorWrongParams(c, st.error().Message());
    return std::nullopt;
  }
  return std::move(*mail);
}

std::optional<SMTPSettings> ReadMailServer(httpserver::Context& c, dbpg::Conn& conn, const models::Validator& validator,
                                           const std::string& idOrg) {
  dbpg::GetSql(conn, kMailServerSql);
  conn.SetParam("id_grown", idOrg);
  auto cell = FirstCell(c, conn);
  if (!cell) return std::nullopt;
  if (!*cell) {
    response::ErrorQuery(c, {WithMessage(std::string(tarvik::postman::kMsgNoMailServer))});
    return std::nullopt;
  }
  auto settings = tarvik::postman::DecodeSMTPSettings(**cell);
  if (!settings) {
    response::ErrorWrongJson(c, {WithMessage(std::string(tarvik::postman::kMsgBadMailServer))});
    return std::nullopt;
  }
  // Unlike for the prepared mail, the validator's own message is left out and a fixed text is
  // sent.
  if (!validator.Validate(*settings)) {
    response::ErrorWrongJson(c, {WithMessage(std::string(tarvik::postman::kMsgBadMailServerRules))});
    return std::nullopt;
  }
  return std::move(*settings);
}

bool CheckFiles(httpserver::Context& c, dbpg::Conn& conn, const std::vector<std::string>& files,
                const std::vector<std::string>& prepared, const std::string& userId) {
  dbpg::TextList others;
  for (const auto& id : files) {
    if (std::find(prepared.begin(), prepared.end(), id) == prepared.end()) others.push_back(id);
  }
  // Nothing beyond the prepared files means no query, so the list bound to ids has at least one
  // entry.
  if (others.empty()) return true;
  conn.Add(kOwnFilesSql);
  conn.SetParam("id_pers", userId);
  conn.SetParam("ids", others);
  if (auto st = conn.Exec(dbpg::QueryType::Select); !st) {
    response::ErrorQuery(c, {WithErrors({st.error()})});
    return false;
  }
  std::vector<std::string> own;
  for (int row = 1; row <= conn.Count; ++row) own.push_back(conn.Vls(row, "id"));
  std::vector<global::Error> refused;
  // With files a, b, c, prepared a and own b, others is b, c and refused is c. An id posted twice
  // stays twice in others and is then named twice if refused.
  for (const auto& id : others) {
    if (std::find(own.begin(), own.end(), id) == own.end()) refused.emplace_back(id);
  }
  if (refused.empty()) return true;
  response::SendErr(c, kFileRefused, std::move(refused));
  return false;
}

}  // namespace tarvik::api::postman
