#pragma once
// The steps both mail routes share on the handler's connection: the caller's access to the
// object, the prepared mail of an object for the caller, and the SMTP settings of an
// organisation. Each answers its own failures and then gives nothing (or false).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/dbpg/conn.h"
#include "internal/server/models/validator.h"
#include "internal/server/postman/records.h"
#include "pkg/httpserver/context.h"

namespace tarvik::api::postman {

inline constexpr std::string_view kPreparedMailSql = "данные для отправки письма";
inline constexpr std::string_view kMailServerSql = "настройки почтового сервера";

// The caller may open the object: no access answers 4000 "Нет доступа к документу", a check that
// failed 4002 with its error.
bool CheckObjectAccess(httpserver::Context& c, const dbpg::Conn& conn, const std::string& userId,
                       const std::string& idObj);

std::optional<tarvik::postman::MailData> ReadPreparedMail(httpserver::Context& c, dbpg::Conn& conn,
                                                          const models::Validator& validator, const std::string& idObj,
                                                          const std::string& userId);

std::optional<tarvik::postman::SMTPSettings> ReadMailServer(httpserver::Context& c, dbpg::Conn& conn,
                                                            const models::Validator& validator, const std::string& idOrg);

// Every file of the mail is one the prepared mail offers or one the caller uploaded.
bool CheckFiles(httpserver::Context& c, dbpg::Conn& conn, const std::vector<std::string>& files,
                const std::vector<std::string>& prepared, const std::string& userId);

}  // namespace tarvik::api::postman
