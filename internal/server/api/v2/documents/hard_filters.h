#pragma once
// Hard filters of a class's registry: POST /documents/set-hard-filter and /delete-hard-filter
// keep the caller's own, /set-common-hard-filter and /delete-common-hard-filter everybody's (the
// route tables let administrators only reach them). Each runs one named text; removing a
// filter saves the empty filter "{}". Where the database keeps them is the text's business.
// The connection is the request's: when the client goes, the statement stops.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::documents {

httpserver::Handler RegistrySaveHardFilter(common::IProgram& program);
httpserver::Handler RegistryDeleteHardFilter(common::IProgram& program);
httpserver::Handler RegistrySaveCommonHardFilter(common::IProgram& program);
httpserver::Handler RegistryDeleteCommonHardFilter(common::IProgram& program);

}  // namespace tarvik::api::documents
