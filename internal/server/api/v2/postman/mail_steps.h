#pragma once
// The steps both mail routes share on the handler's connection: the prepared mail of an object
// for the caller, and the SMTP settings of an organisation. Each answers its own failures and
// then gives nothing.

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

std::optional<tarvik::postman::MailData> ReadPreparedMail(httpserver::Context& c, dbpg::Conn& conn,
                                                          const models::Validator& validator, const std::string& idObj,
                                                          const std::string& userId);

std::optional<tarvik::postman::SMTPSettings> ReadMailServer(httpserver::Context& c, dbpg::Conn& conn,
                                                            const models::Validator& validator, const std::string& idOrg);

// Every file of the mail is one the prepared mail offers or one the caller uploaded.
bool CheckFiles(httpserver::Context& c, dbpg::Conn& conn, const std::vector<std::string>& files,
                const std::vector<std::string>& prepared, const std::string& userId);

}  // namespace tarvik::api::postman
