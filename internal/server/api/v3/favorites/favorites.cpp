/*
 * Builds the v3 favourites handlers by giving the v2 Reader and Saver templates other record
 * types. A read lists its sources, each paired with the error text for that source, and a save
 * passes its SQL statement and error text.
 */
#include "internal/server/api/v3/favorites/favorites.h"

#include "internal/server/api/v2/favorites/favorites.h"
#include "internal/server/api/v2/favorites/lists.h"

namespace tarvik::api::v3::favorites {

using namespace api::favorites;
using models::FavoritesClasses;
using models::FavoritesDocuments;
using models::FavoritesV3;

httpserver::Handler GetFavorites(common::IProgram& p) {
  return Reader<FavoritesV3>(p,
                             {{Source::Classes, kClassesFailed},
                              {Source::DocumentsAscending, kDocumentsFailed},
                              {Source::Services, kServicesFailed},
                              {Source::Reports, kReportsFailed}},
                             true);
}

// The qualified name is needed: a plain SetFavorites(p) would find this very function first and
// recurse without end.
httpserver::Handler SetFavorites(common::IProgram& p) { return api::favorites::SetFavorites(p); }

// This route asks for DocumentsDescending while GetFavorites asks for DocumentsAscending, so the
// two do not share one source.
httpserver::Handler GetFavoritesDocuments(common::IProgram& p) {
  return Reader<FavoritesDocuments>(p, {{Source::DocumentsDescending, kDocumentsFailed}}, false);
}

httpserver::Handler SetFavoritesDocuments(common::IProgram& p) {
  // The "userId" item matches the :userId placeholder of the statement; keep the two the same.
  return Saver<FavoritesDocuments>(p, {"", "select ppers.save_favorites_documents_v3(:userId, :jFav)", "userId",
                                       "Возникла ошибка при сохранении избранных документов"});
}

httpserver::Handler GetFavoritesClasses(common::IProgram& p) {
  return Reader<FavoritesClasses>(p, {{Source::Classes, kClassesFailed}}, true);
}

httpserver::Handler SetFavoritesClasses(common::IProgram& p) {
  return Saver<FavoritesClasses>(p, {"", "select ppers.save_favorites_classes(:userId, :jFav)", "userId",
                                     "Возникла ошибка при сохранении избранных классов"});
}

}  // namespace tarvik::api::v3::favorites
