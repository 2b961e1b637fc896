#pragma once
// After a stored function refused a save with a message for the user (SQLSTATE "P0001"), the
// value is saved again as it was ("oldValue" true) through pparam.save, and the user sees the
// message beside what that second save answered.

#include <string>

#include "internal/server/common/save_param.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/response/response.h"
#include "pkg/global/error.h"
#include "pkg/httpserver/context.h"

namespace tarvik::doc {

// The message for the user that e carries (a database error with SQLSTATE "P0001"), or null.
const std::string* UserMessage(const global::Error& e);

// Runs "select pparam.save(cast(:jsonParam as jsonb))" on conn with p and "oldValue" true, and
// answers: a failure failedCode (4002 unless told) "Ошибка при изменении параметра" with the
// error; a result with "error" that error alone; otherwise a warning with message and the result
// (an empty object for no row, NULL or text that is no object) under docId (the document or
// service the request named). No other control key is read.
void ResaveAfterMessage(httpserver::Context& c, dbpg::Conn& conn, common::SaveParam p, const std::string& message,
                        const std::string& docId,
                        response::ResponseCode failedCode = response::ResponseCode::CodeErrorQuery);

}  // namespace tarvik::doc
