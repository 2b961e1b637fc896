/*
 * Writes and reads any record of favourite lists through key and pointer pairs, so one pair of
 * functions serves all the record types.
 */
#include "internal/server/models/favorites.h"

#include <boost/json/object.hpp>

#include "internal/server/models/json_decode.h"

namespace tarvik::models {
namespace {

namespace json = boost::json;

global::Status ReadFavorite(const json::object& o, Favorite& f) {
  if (auto st = ReadText(o, "Favorite", "id", f.Id); !st) return st;
  if (auto st = ReadText(o, "Favorite", "org", f.Org); !st) return st;
  return ReadText(o, "Favorite", "title", f.Title);
}

}  // namespace

json::value FavoriteListsJson(const ConstFavoriteLists& lists) {
  json::object o;
  for (const auto& [key, list] : lists) {
    // Passes the optional itself, not its vector, so an absent list stays distinct from an empty
    // one.
    o[key] = ListJson(*list, [](const Favorite& f) {
      return json::object{{"id", f.Id}, {"org", f.Org}, {"title", f.Title}};
    });
  }
  return o;
}

global::Status DecodeFavoriteLists(std::string_view type_name, std::string_view body, const FavoriteLists& lists) {
  auto o = ParseObject(body, type_name);
  if (!o) return o.error();
  for (const auto& [key, list] : lists) {
    // Lists before a failing one are already filled; DecodeFavorites then discards the whole
    // record.
    if (auto st = ReadList<Favorite>(*o, key, "Favorite", *list, ReadFavorite); !st) return st;
  }
  return {};
}

}  // namespace tarvik::models
