#pragma once
// The answer to the object that a whole-table change's stored function returns.

#include <string_view>

#include "internal/server/common/result_protocol.h"
#include "pkg/httpserver/context.h"

namespace tarvik::doc {

// text read as a JSON object: "error" is answered alone (4000); otherwise {key: the object},
// after menu has handled a true "refreshMenu" when given. Text that is no object answers
// {key: null}. The notices stay in the object.
void AnswerTableResult(httpserver::Context& c, std::string_view text, std::string_view key,
                       common::MenuBuilder menu = {});

}  // namespace tarvik::doc
