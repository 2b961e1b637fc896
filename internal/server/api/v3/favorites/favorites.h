#pragma once
// The favourites routes of API v3 that differ from v2: "classes" holds the favourite classes and
// "documents" the favourite documents.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::v3::favorites {

httpserver::Handler GetFavorites(common::IProgram& program);
// The save of v2: a "classes" key is no part of its record and is dropped.
httpserver::Handler SetFavorites(common::IProgram& program);
httpserver::Handler GetFavoritesDocuments(common::IProgram& program);
httpserver::Handler SetFavoritesDocuments(common::IProgram& program);
httpserver::Handler GetFavoritesClasses(common::IProgram& program);
httpserver::Handler SetFavoritesClasses(common::IProgram& program);

}  // namespace tarvik::api::v3::favorites
