#pragma once
// Read-only information for the web client: the directory of active employees (the messenger's
// contact list) and the versions of the build, the GeoIP data and the request's database.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::info {

httpserver::Handler GetContacts(common::IProgram& program);
// The product and GeoIP versions are read here, once.
httpserver::Handler GetVersion(common::IProgram& program);

}  // namespace tarvik::api::info
