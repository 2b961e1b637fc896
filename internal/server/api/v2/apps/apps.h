#pragma once
// Application tokens: long-lived secrets with which programs call the API for an employee
// ("X-Token"). Listing, creating after a password re-check (the value is shown once), deleting.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::apps {

httpserver::Handler GetTokens(common::IProgram& program);
httpserver::Handler CreateToken(common::IProgram& program);
httpserver::Handler DeleteToken(common::IProgram& program);

}  // namespace tarvik::api::apps
