#pragma once
// Saving service values: POST /services/:idServ/params/:idPrmt/save-param saves a header value
// of a service form (SaveParam), POST /services/:idServ/tables/:idTable/save-param one cell of a
// service table (TableUpdate). The body decides service and parameter; the path ids are not
// read, and "userId" is always the caller's. One procedure for both: the confirmation question,
// the parameter's configuration, the table's filters as a condition for the database
// ("filtersInPG"), the database's lock ("oneClick"), the merge of a multi-object cell, the named
// text "doc SaveParametr", the undo of a save the database refused with a message, and the
// result protocol under the service id.
//
// Connections: two of the request's database as one lease, never cancelled by the client going:
// the first for the confirmation, the configuration, the lock, the descriptor, the merge, the
// save and the release of the lock; the second for the filter condition (its lookups nested on
// it) and the undo.

#include "internal/server/common/conn_source.h"
#include "internal/server/common/program.h"
#include "internal/server/common/save_param.h"
#include "internal/server/doc/save_confirm.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::serv {

// Whether the save must first be confirmed: the "confirmBox" of the service parameter (of the
// column for a cell) in p_serv, a list of conditions decided by "serv GetConditionResult"; the
// texts are given the service under "id_serv". Every failure asks nothing.
doc::Confirmation SaveParamConfirm(const common::ConnSource& db, const common::SaveParam& p);

httpserver::Handler SaveParam(common::IProgram& program);
httpserver::Handler TableUpdate(common::IProgram& program);

}  // namespace tarvik::serv
