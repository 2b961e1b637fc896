/*
 * Turns the text returned by a stored function into the response of a whole-table change, passing
 * only a JSON object on to the shared result reader.
 */
#include "internal/server/doc/table_mass_result.h"

#include <boost/json/object.hpp>

#include "internal/server/api/request/outcome.h"
#include "internal/server/response/response.h"
#include "pkg/global/json.h"

namespace tarvik::doc {

void AnswerTableResult(httpserver::Context& c, std::string_view text, std::string_view key,
                       common::MenuBuilder menu) {
  auto parsed = global::ParseJson(text);
  // Broken JSON and valid JSON of another kind, such as [] or 5, end here alike.
  if (!parsed || !parsed->is_object()) {
    response::Default(c, boost::json::object{{key, nullptr}});
    return;
  }
  api::request::AnswerOutcome(
      c, common::ReadResult(std::move(parsed->as_object()), key, {.notices = false, .menu = std::move(menu)}));
}

}  // namespace tarvik::doc
