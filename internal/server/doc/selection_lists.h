#pragma once
// Selection lists of documents: the value picker of a header parameter (POST
// /doc/getList/:idDoc/:idPrmt, v3 also /documents/:idDoc/params/:idPrmt/get-list) and of a table
// cell (POST /doc/getListForTable/:idDoc/:idTable, v3 also
// /documents/:idDoc/tables/:idTable/get-list), and the list that POST /doc/addAll adds whole.
//
// GetListAll chooses the source (selection_sources.h), wraps it with the exclusion, the search,
// the column filters and the order (selection_conditions.h), runs it and rewrites the posted
// list with its columns, the rows of the page, the count and the create buttons
// (selection_steps.h). Per source title the columns of its last result are cached in
// sys_sql.columns; a title whose columns are not known yet runs once with " limit 0" first.
//
// Connections: two of the request's database as one lease, cancelled when the client goes (a
// read): the list connection (source, statement, create buttons) and one for the exclusion,
// metadata and attribute queries, the manual-reload columns and the default filter. Descriptors and text
// loads run nested on them. The whole result is fetched (its count is the row count), but only
// page 1 and the asked page are kept and only the answered page becomes cells.

#include <stop_token>
#include <string>

#include "internal/server/common/config_param.h"
#include "internal/server/common/program.h"
#include "internal/server/common/selection_list.h"
#include "internal/server/common/selection_list_ids.h"
#include "pkg/global/error.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

// Fills list from config (the configuration of the parameter whose values are listed) for the
// request's ids and user; every row when all is set. A failure is returned and the list is then
// not to be answered.
global::Status GetListAll(const common::ConfigParam& config, const common::SelectionListIds& ids,
                          common::SelectionList& list, const std::string& userId, bool all,
                          const std::string& databaseId, std::stop_token stop = {});

httpserver::Handler GetList(common::IProgram& program);
httpserver::Handler GetListTable(common::IProgram& program);
// POST /doc/addAll over GetListAll.
httpserver::Handler TableAddAll(common::IProgram& program);

}  // namespace tarvik::doc
