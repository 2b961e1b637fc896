#pragma once
// The user's favourites: one entry shape for classes, documents, services and reports, and the
// records that carry one or several lists of them, keys in a fixed order.

#include <boost/json/value.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::models {

struct Favorite {
  std::string Id;     // "id": the class, document, service or report
  std::string Org;    // "org": the organisation (empty for classes and documents)
  std::string Title;  // "title"
};

// A list read from the database starts empty; one decoded from a body is absent (null) when the
// body leaves it out.
using FavoriteList = std::optional<std::vector<Favorite>>;

// One list member of a record and its JSON key.
template <class T>
struct FavoriteListKey {
  std::string_view key;
  FavoriteList T::*member;
};

struct Favorites {
  FavoriteList Documents, Services, Reports;
  static constexpr std::string_view kTypeName = "Favorites";
  static std::array<FavoriteListKey<Favorites>, 3> Lists() {
    return {{{"documents", &Favorites::Documents}, {"services", &Favorites::Services}, {"reports", &Favorites::Reports}}};
  }
};

struct FavoritesV3 {
  FavoriteList Classes, Documents, Services, Reports;
  static constexpr std::string_view kTypeName = "FavoritesV3";
  static std::array<FavoriteListKey<FavoritesV3>, 4> Lists() {
    return {{{"classes", &FavoritesV3::Classes},
             {"documents", &FavoritesV3::Documents},
             {"services", &FavoritesV3::Services},
             {"reports", &FavoritesV3::Reports}}};
  }
};

struct FavoritesClasses {
  FavoriteList Classes;
  static constexpr std::string_view kTypeName = "FavoritesClasses";
  static std::array<FavoriteListKey<FavoritesClasses>, 1> Lists() { return {{{"classes", &FavoritesClasses::Classes}}}; }
};

struct FavoritesDocuments {
  FavoriteList Documents;
  static constexpr std::string_view kTypeName = "FavoritesDocuments";
  static std::array<FavoriteListKey<FavoritesDocuments>, 1> Lists() {
    return {{{"documents", &FavoritesDocuments::Documents}}};
  }
};

struct FavoritesServices {
  FavoriteList Services;
  static constexpr std::string_view kTypeName = "FavoritesServices";
  static std::array<FavoriteListKey<FavoritesServices>, 1> Lists() {
    return {{{"services", &FavoritesServices::Services}}};
  }
};

struct FavoritesReports {
  FavoriteList Reports;
  static constexpr std::string_view kTypeName = "FavoritesReports";
  static std::array<FavoriteListKey<FavoritesReports>, 1> Lists() { return {{{"reports", &FavoritesReports::Reports}}}; }
};

// A record's lists by key, in key order, as the generic writer and reader see them.
using FavoriteLists = std::vector<std::pair<std::string_view, FavoriteList*>>;
using ConstFavoriteLists = std::vector<std::pair<std::string_view, const FavoriteList*>>;

template <class T>
FavoriteLists ListsOf(T& record) {
  FavoriteLists out;
  for (const auto& l : T::Lists()) out.emplace_back(l.key, &(record.*l.member));
  return out;
}

// Every key written; each entry with all three keys; a list that is absent is null.
boost::json::value FavoriteListsJson(const ConstFavoriteLists& lists);
// A JSON object (or null) into the lists; other keys are dropped, a missing or null list stays
// absent, a member of the wrong type fails.
global::Status DecodeFavoriteLists(std::string_view type_name, std::string_view body, const FavoriteLists& lists);

template <class T>
boost::json::value ToJsonValue(const T& record)
  requires requires { T::Lists(); }
{
  ConstFavoriteLists lists;
  for (const auto& l : T::Lists()) lists.emplace_back(l.key, &(record.*l.member));
  return FavoriteListsJson(lists);
}

template <class T>
global::Expected<T> DecodeFavorites(std::string_view body) {
  T record{};
  if (auto st = DecodeFavoriteLists(T::kTypeName, body, ListsOf(record)); !st) return st.error();
  return record;
}

}  // namespace tarvik::models
