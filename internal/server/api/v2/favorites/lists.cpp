/*
 * Runs the database side of the favourites routes: ReadLists fills a record's lists one after
 * another over a single connection, and Save stores the JSON of a whole record. Prepare chooses
 * the SQL for a source, either a constant here or a named text. When either function returns false
 * the answer has already been written, so the caller must just return.
 */
#include "internal/server/api/v2/favorites/lists.h"

#include "internal/server/dbpg/named_sql.h"

namespace tarvik::api::favorites {
namespace {

using response::WithErrors;
using response::WithMessage;

constexpr std::string_view kClassesSql =
    "select c.id_cls as id, '' as org, c.name as title"
    " from orc join c on c.id_obj = orc.id_obj_mem"
    " where orc.id_obj_own = :userId and orc.id_prmt = 20012127"
    " order by orc.position";
constexpr std::string_view kDocumentsSql =
    "select orc.id_obj_mem::text as id, '' as org, o.code |+ (' — ' || o.name) as title"
    " from orc join o on o.id_obj = orc.id_obj_mem"
    " where orc.id_obj_own = :userId and orc.id_prmt = 30000641"
    " order by orc.position";
constexpr std::string_view kServicesTitle = "избранные сервисы";
constexpr std::string_view kReportsTitle = "избранные отчёты";

// Only adds the text and binds the user id; ReadLists runs the query.
void Prepare(dbpg::Conn& conn, Source source, const std::string& userId) {
  switch (source) {
    case Source::Classes:
      conn.Add(kClassesSql);
      conn.SetParam("userId", userId);
      return;
    case Source::DocumentsAscending:
    case Source::DocumentsDescending:
      conn.Add(kDocumentsSql);
      // Works by appending to the end of kDocumentsSql, so that text must keep "order by
      // orc.position" last.
      if (source == Source::DocumentsDescending) conn.Add(" desc");
      conn.SetParam("userId", userId);
      return;
    case Source::Services:
    case Source::Reports: {
      const dbpg::SqlContext empty;
      dbpg::GetSql(conn, source == Source::Services ? kServicesTitle : kReportsTitle, &empty);
      // The user id is bound under three names, so a named text may use whichever of them it
      // likes.
      for (const char* name : {"id_pers", "userid", "userId"}) conn.SetParam(name, userId);
      return;
    }
  }
}

}  // namespace

bool ReadLists(httpserver::Context& c, dbpg::Conn& conn, const std::string& userId, const std::vector<ListRead>& reads,
               const models::FavoriteLists& lists, bool withErrors) {
  // The shorter of the two sequences ends the loop; a list without a source stays unset.
  for (size_t i = 0; i < reads.size() && i < lists.size(); ++i) {
    Prepare(conn, reads[i].source, userId);
    if (auto st = conn.Query(); !st) {
      response::Options opts{WithMessage(std::string(reads[i].failed))};
      if (withErrors) opts.push_back(WithErrors({st.error()}));
      response::ErrorQuery(c, opts);
      return false;
    }
    // The list is created even when no row came, so an empty result is a present, empty list and
    // not an unset one. Rows are counted from 1.
    auto& list = lists[i].second->emplace();
    list.reserve(conn.Count);
    for (int row = 1; row <= conn.Count; ++row)
      list.push_back({conn.Vls(row, "id"), conn.Vls(row, "org"), conn.Vls(row, "title")});
  }
  return true;
}

bool Save(httpserver::Context& c, dbpg::Conn& conn, const SaveTarget& target, const std::string& userId,
          std::string jFav) {
  // A title wins over sql, so a target with its own statement must leave the title empty.
  if (!target.title.empty())
    dbpg::GetSql(conn, target.title);
  else
    conn.Add(target.sql);
  conn.SetParam(std::string(target.userParam), userId);
  conn.SetParam("jFav", std::move(jFav));
  if (!conn.Exec()) {
    response::ErrorQuery(c, {WithMessage(std::string(target.failed))});
    return false;
  }
  return true;
}

}  // namespace tarvik::api::favorites
