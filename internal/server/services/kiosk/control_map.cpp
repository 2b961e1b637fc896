/*
 * Parses the JSON object a proc answers and turns it into the client's response. The keys "error",
 * "warning" and "success" are tried in that order, and the policy decides whether the map or the
 * caller's record is the result.
 */
#include "internal/server/models/json_decode.h"
#include "internal/server/response/response.h"
#include "internal/server/services/kiosk/kiosk.h"
#include "pkg/global/json.h"
#include "pkg/global/text.h"

namespace tarvik::services::kiosk {
namespace {

namespace json = boost::json;

json::value Sorted(json::object map) {
  json::value v(std::move(map));
  global::SortKeys(v);
  return v;
}

}  // namespace

global::Expected<json::object> DecodeControlMap(std::string_view text) { return models::ParseObject(text, "map"); }

void AnswerControlMap(httpserver::Context& c, ControlPolicy policy, json::object map,
                      std::optional<json::value> record) {
  // Tested by presence and before the policy: {"error": null} is an error too, also for Task.
  if (const auto* error = map.if_contains("error")) {
    response::Error(c, global::JsonToString(*error));
    return;
  }
  if (policy == ControlPolicy::Task) {
    response::Default(c, Sorted(std::move(map)));
    return;
  }
  const auto* warning = map.if_contains("warning");
  const auto* success = map.if_contains("success");
  const bool warns = warning != nullptr, succeeds = success != nullptr;
  // Copied out before the keys are erased, since warning and success point into map. With both
  // keys present the warning's text wins.
  const std::string message = warns ? global::JsonToString(*warning) : succeeds ? global::JsonToString(*success) : std::string();
  if (policy == ControlPolicy::Execute) {
    map.erase("warning");
    map.erase("success");
    // Replaces whatever record the caller passed; under Level that record goes out untouched.
    record = Sorted(std::move(map));
  }
  if (warns)
    response::Warning(c, message, std::move(record));
  else if (succeeds)
    response::Success(c, message, std::move(record));
  else
    response::Default(c, std::move(record));
}

}  // namespace tarvik::services::kiosk
