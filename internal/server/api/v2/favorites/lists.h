#pragma once
// The one reader and the one saver of favourites that every favourites route is made of: the
// route names its record, the source and failure message of each list, or the save target.

#include <string>
#include <string_view>
#include <vector>

#include "internal/server/api/request/request.h"
#include "internal/server/common/program.h"
#include "internal/server/models/favorites.h"
#include "internal/server/response/response.h"
#include "pkg/global/json.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::favorites {

enum class Source { Classes, DocumentsAscending, DocumentsDescending, Services, Reports };

// Where one list of a record comes from and what a failure answers.
struct ListRead {
  Source source;
  std::string_view failed;
};

// A named SQL text or a statement of our own that receives the user id as userParam and jFav.
struct SaveTarget {
  std::string_view title;
  std::string_view sql;
  std::string_view userParam;
  std::string_view failed;
};

inline constexpr std::string_view kClassesFailed = "Возникла ошибка при получении избранных классов";
inline constexpr std::string_view kDocumentsFailed = "Возникла ошибка при получении избранных документов";
inline constexpr std::string_view kServicesFailed = "Возникла ошибка при получении избранных сервисов";
inline constexpr std::string_view kReportsFailed = "Возникла ошибка при получении избранных отчётов";

// Fills lists[i] from reads[i], in order; the first failure answers 4002 with its message (and
// the error when withErrors) and returns false.
bool ReadLists(httpserver::Context& c, dbpg::Conn& conn, const std::string& userId, const std::vector<ListRead>& reads,
               const models::FavoriteLists& lists, bool withErrors);
// Runs the target with the user id and jFav; a failure answers 4002 with its message.
bool Save(httpserver::Context& c, dbpg::Conn& conn, const SaveTarget& target, const std::string& userId,
          std::string jFav);

template <class T>
httpserver::Handler Reader(common::IProgram& program, std::vector<ListRead> reads, bool withErrors) {
  const auto& config = program.Config();
  return [&config, reads = std::move(reads), withErrors](httpserver::Context& c) {
    auto conn = request::Connect(c, config);
    if (!conn) return;
    T record{};
    if (!ReadLists(c, *conn, request::UserId(c), reads, models::ListsOf(record), withErrors)) return;
    response::Default(c, models::ToJsonValue(record));
  };
}

// Answers the record as decoded, not what the database holds afterwards.
template <class T>
httpserver::Handler Saver(common::IProgram& program, SaveTarget target) {
  const auto& config = program.Config();
  return [&config, target](httpserver::Context& c) {
    auto record = models::DecodeFavorites<T>(c.Body());
    if (!record) {
      response::ErrorWrongJson(c);
      return;
    }
    auto json = models::ToJsonValue(*record);
    auto jFav = global::ToJson(json);
    if (!jFav) {
      response::ErrorWrongJson(c);
      return;
    }
    auto conn = request::Connect(c, config);
    if (!conn) return;
    if (!Save(c, *conn, target, request::UserId(c), std::move(*jFav))) return;
    response::Default(c, std::move(json));
  };
}

}  // namespace tarvik::api::favorites
