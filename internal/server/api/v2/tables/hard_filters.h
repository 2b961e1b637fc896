#pragma once
// Hard filters of tables: POST /tables/set-hard-filter and /delete-hard-filter keep the caller's
// own filter of a table parameter, /set-common-hard-filter and /delete-common-hard-filter
// everybody's (administrators only, by the route tables). "idObj" tells the kind of table: a
// document's (a UUID; its filter goes per table parameter, without the document) or a service's
// (an integer, with the organisation "idOrg"). Removing a filter saves the empty text.
// The connection is the request's: when the client goes, the statement stops.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::tables {

httpserver::Handler SetHardFilter(common::IProgram& program);
httpserver::Handler DeleteHardFilter(common::IProgram& program);
httpserver::Handler SetCommonHardFilter(common::IProgram& program);
httpserver::Handler DeleteCommonHardFilter(common::IProgram& program);

}  // namespace tarvik::api::tables
