#pragma once
// Selection lists of services: the value picker of a service form parameter (POST
// /service/getList/:idServ/:idPrmt), of a service table cell (POST
// /service/getListForTable/:idServ/:idPrmt) and of a Gantt chart of a service (POST
// /service/getListForGantt/:idServ/:idPrmt), and the list that a service table adds whole.
//
// RunSelectionList runs the passes of the document lists (doc/selection_passes.h) with what a
// service gives them: the configuration of the listed parameter read anew each pass ("doc
// GetParamCP serv", of the column of a cell picker), the sources of a service
// (selection_list_sources.h), the values held in object_relation_count_service and orc for the
// service and user, cells whose row ids stay texts, and the create buttons of
// "getlistdoc_create_serv". Two connections of the request's database as one lease.

#include <stop_token>
#include <string>

#include "internal/server/common/program.h"
#include "internal/server/common/selection_list.h"
#include "pkg/global/error.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::serv {

// Fills list for the parameter idPrmt of the service idServ (decimal texts; 0 when not a number)
// in the organisation idOrg for the user; every row when all. "id_col" of a cell picker loses
// its range ("57_3" becomes "57"). A failure is returned (a database failure with its SQLSTATE)
// and the list is then not to be answered.
global::Status RunSelectionList(const std::string& idServ, const std::string& idPrmt, const std::string& idOrg,
                                common::SelectionList& list, const std::string& userId, bool all,
                                const std::string& databaseId, std::stop_token stop = {});

httpserver::Handler GetList(common::IProgram& program);
httpserver::Handler GetListTable(common::IProgram& program);
httpserver::Handler GetListGantt(common::IProgram& program);

}  // namespace tarvik::serv
