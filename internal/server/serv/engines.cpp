#include "internal/server/serv/engines.h"

#include "internal/server/api/pending/pending.h"
#include "internal/server/response/response.h"

namespace tarvik::serv {
namespace {

constexpr std::string_view kNotServed = "the service table and selection-list engines are not served yet";

}  // namespace

global::Error EngineNotServed() { return global::Error(std::string(kNotServed)); }

bool IsEngineNotServed(const global::Error& e) { return e.Message() == kNotServed && !e.Db() && !e.Cause(); }

bool AnswerNotServed(httpserver::Context& c, const global::Error& e, std::string_view operation) {
  if (!IsEngineNotServed(e)) return false;
  response::Error(c, api::kNotAvailable, {response::WithErrorTexts({std::string(operation)})});
  return true;
}

global::Status getTable(std::string_view, common::Table&, std::string_view, bool, const TableCall&) {
  return EngineNotServed();
}

global::Status getListAll(std::string_view, std::string_view, std::string_view, common::SelectionList&,
                          std::string_view, bool, const TableCall&) {
  return EngineNotServed();
}

}  // namespace tarvik::serv
