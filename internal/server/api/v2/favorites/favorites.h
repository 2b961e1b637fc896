#pragma once
// The user's favourite classes, services and reports (API v2, where "documents" holds the
// classes), read and saved list by list or together.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::favorites {

httpserver::Handler GetFavorites(common::IProgram& program);
httpserver::Handler SetFavorites(common::IProgram& program);
httpserver::Handler GetFavoritesDocuments(common::IProgram& program);
httpserver::Handler SetFavoritesDocuments(common::IProgram& program);
httpserver::Handler GetFavoritesServices(common::IProgram& program);
httpserver::Handler SetFavoritesServices(common::IProgram& program);
httpserver::Handler GetFavoritesReports(common::IProgram& program);
httpserver::Handler SetFavoritesReports(common::IProgram& program);

}  // namespace tarvik::api::favorites
