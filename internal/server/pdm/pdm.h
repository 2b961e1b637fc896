#pragma once
// Product data from a product data management system (POST /ext/pdm): the body is registered as
// a processing task and processed at once by the database, whose JSON answer goes back as it is.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::pdm {

httpserver::Handler SaveProduct(common::IProgram& program);

}  // namespace tarvik::pdm
