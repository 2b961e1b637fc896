#pragma once
// The start lists (document classes, reports and services a user may open or create, paged) and
// the organisation lists (where a class, a service or a kiosk card may be opened).

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::list {

// GET "/list/get-list-doc", "/list/get-list-rep", "/list/get-list-serv"
// (?currentPage=&perPage=&filter=).
httpserver::Handler GetListDoc(common::IProgram& program);
httpserver::Handler GetListRep(common::IProgram& program);
httpserver::Handler GetListServ(common::IProgram& program);

// GET "/list/get-list-org/:idCls" (a class id, or a document id), GET
// "/list/get-list-org-serv/:idServ", POST "/list/get-list-org-kiosk".
httpserver::Handler GetOrgs(common::IProgram& program);
httpserver::Handler GetOrgsServ(common::IProgram& program);
httpserver::Handler GetOrgsKiosk(common::IProgram& program);

}  // namespace tarvik::list
