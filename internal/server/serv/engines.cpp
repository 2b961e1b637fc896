#include "internal/server/serv/engines.h"

#include "internal/server/api/pending/pending.h"
#include "internal/server/response/response.h"
#include "internal/server/serv/selection_list.h"

namespace tarvik::serv {
namespace {

constexpr std::string_view kNotServed = "the service table engine is not served yet";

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

global::Status getListAll(std::string_view idServ, std::string_view idPrmt, std::string_view idOrg,
                          common::SelectionList& list, std::string_view userId, bool all, const TableCall& call) {
  return RunSelectionList(std::string(idServ), std::string(idPrmt), std::string(idOrg), list, std::string(userId), all,
                          call.databaseId, call.stop);
}

}  // namespace tarvik::serv
