/*
 * Adapts the services' two engines to the signatures under which the table operations take them.
 * The functions only repack arguments, and the status of the engine underneath comes back
 * unchanged.
 */
#include "internal/server/serv/engines.h"

#include "internal/server/serv/selection_list.h"
#include "internal/server/serv/table_answer.h"

namespace tarvik::serv {

global::Status getTable(std::string_view userId, common::Table& table, std::string_view extraWhere, bool all,
                        const TableCall& call) {
  return GetServTable(userId, table, extraWhere, all, doc::TableRequest{call.databaseId, call.stop});
}

global::Status getListAll(std::string_view idServ, std::string_view idPrmt, std::string_view idOrg,
                          common::SelectionList& list, std::string_view userId, bool all, const TableCall& call) {
  // The engine is called with strings, so the views are copied; the copies last until the call
  // returns.
  return RunSelectionList(std::string(idServ), std::string(idPrmt), std::string(idOrg), list, std::string(userId), all,
                          call.databaseId, call.stop);
}

doc::TableEngine ServiceTableEngine() {
  return [](std::string_view userId, common::Table& table, std::string_view extraWhere, bool all,
            const doc::TableRequest& request) {
    // The request becomes a TableCall here and a TableRequest again inside getTable; both carry
    // the same database id and stop.
    return getTable(userId, table, extraWhere, all, TableCall{request.databaseId, request.stop});
  };
}

}  // namespace tarvik::serv
