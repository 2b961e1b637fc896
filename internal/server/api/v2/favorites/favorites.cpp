/*
 * Binds each favourites route to the shared Reader or Saver of lists.h. A reading route gives the
 * record type, the source of each list and its failure message; a saving route gives the record
 * type and a save target. The handlers keep no state of their own, and all database work happens
 * in the shared code.
 */
#include "internal/server/api/v2/favorites/favorites.h"

#include "internal/server/api/v2/favorites/lists.h"

namespace tarvik::api::favorites {

using models::Favorites;
using models::FavoritesDocuments;
using models::FavoritesReports;
using models::FavoritesServices;

// Sources are matched to the record's lists by position, so their order here must be that of
// models::ListsOf.
httpserver::Handler GetFavorites(common::IProgram& p) {
  return Reader<Favorites>(
      p, {{Source::Classes, kDocumentsFailed}, {Source::Services, kServicesFailed}, {Source::Reports, kReportsFailed}},
      false);
}

httpserver::Handler SetFavorites(common::IProgram& p) {
  return Saver<Favorites>(p, {"Сохранение избранного", "", "id_pers", "Возникла ошибка при сохранении избранного"});
}

httpserver::Handler GetFavoritesDocuments(common::IProgram& p) {
  return Reader<FavoritesDocuments>(p, {{Source::Classes, kDocumentsFailed}}, false);
}

httpserver::Handler SetFavoritesDocuments(common::IProgram& p) {
  // The empty title makes Save run the statement given here, which names its user parameter
  // userId, where the other targets use id_pers.
  return Saver<FavoritesDocuments>(p, {"", "select ppers.save_favorites_documents(:userId, :jFav)", "userId",
                                       "Возникла ошибка при сохранении избранных документов"});
}

httpserver::Handler GetFavoritesServices(common::IProgram& p) {
  return Reader<FavoritesServices>(p, {{Source::Services, kServicesFailed}}, false);
}

httpserver::Handler SetFavoritesServices(common::IProgram& p) {
  return Saver<FavoritesServices>(
      p, {"сохранение избранных сервисов", "", "id_pers", "Возникла ошибка при сохранении избранных сервисов"});
}

httpserver::Handler GetFavoritesReports(common::IProgram& p) {
  return Reader<FavoritesReports>(p, {{Source::Reports, kReportsFailed}}, false);
}

httpserver::Handler SetFavoritesReports(common::IProgram& p) {
  return Saver<FavoritesReports>(
      p, {"сохранение избранных отчётов", "", "id_pers", "Возникла ошибка при сохранении избранных отчётов"});
}

}  // namespace tarvik::api::favorites
