// GET "/queries": a page of the named SQL texts of both tables, by name, with a search filter.
#include <string>

#include "internal/server/api/v2/adm/adm.h"
#include "internal/server/api/v2/adm/queries.h"
#include "internal/server/common/search_pattern.h"
#include "internal/server/api/v2/adm/steps.h"
#include "internal/server/models/sql_editor.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "pkg/global/convert.h"

namespace tarvik::api::adm {
namespace {

constexpr std::string_view kListFailed = "Возникла ошибка при получении списка запросов";

// Both tables, duplicates kept; with a filter each half keeps the names that match it.
std::string Source(bool filtered) {
  // Unfiltered this gives "select id_sys_sql::text as id, name from sys_sql union all select
  // id_sys_sql::text as id, name from sys_sql_core". With a filter both halves name the same
  // :pattern, so one binding serves them.
  std::string source;
  for (auto table : kSqlTables) {
    if (!source.empty()) source += " union all ";
    source += "select id_sys_sql::text as id, name from ";
    source += table;
    if (filtered) source += " where name ilike :pattern";
  }
  return source;
}


}  // namespace

httpserver::Handler GetQueries(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    if (!AdminOnly(c)) return;
    const std::string currentPage = c.Query("currentPage");
    const std::string perPage = c.Query("perPage");
    const std::string filter = c.Query("filter");
    if (!validator.Var(currentPage, "required,numeric") || !validator.Var(perPage, "required,numeric")) {
      response::ErrorWrongParams(c, response::kMsgWrongParams);
      return;
    }
    models::UITable page;
    page.CurrentPage = global::ToInt64(currentPage);
    page.PerPage = global::ToInt64(perPage);
    page.Filter = filter;
    int64_t before = 0, offset = 0;
    // The offset is PerPage * (CurrentPage - 1): page 3 of 20 rows skips 40. The second check
    // reads before only when the subtraction fitted, and numbers too large for 64 bits are
    // answered as wrong parameters instead of overflowing.
    if (__builtin_sub_overflow(page.CurrentPage, int64_t{1}, &before) ||
        __builtin_mul_overflow(page.PerPage, before, &offset)) {
      response::ErrorWrongParams(c, response::kMsgWrongParams);
      return;
    }

    auto conn = Connect(c, config);
    if (!conn) return;
    const std::string source = Source(!filter.empty());
    // Called after each Add, since both statements contain the source. The condition must match
    // the one given to Source, so that :pattern is bound exactly when the text has it.
    auto bindPattern = [&] {
      if (!filter.empty()) conn->SetParam("pattern", common::SearchPattern(filter));
    };
    conn->Add("select count(*) from (" + source + ") q");
    bindPattern();
    if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
      QueryFailed(c, kListFailed, st.error());
      return;
    }
    // The total has to be read before the connection is used for the page's rows.
    page.TotalRows = conn->Vli64(1, 1);

    // Order, limit and offset stand outside the union, so they apply to the names of both tables
    // together, not to each half.
    conn->Add("select id, name from (" + source + ") q order by name limit :limit offset :offset");
    bindPattern();
    conn->SetParam("limit", page.PerPage);
    conn->SetParam("offset", offset);
    if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
      QueryFailed(c, kListFailed, st.error());
      return;
    }
    page.Items.reserve(conn->Count);
    // Result rows count from 1. A page past the end leaves Items empty, while TotalRows still
    // holds the full count.
    for (int row = 1; row <= conn->Count; ++row) page.Items.push_back({conn->Vls(row, "id"), conn->Vls(row, "name")});
    response::Default(c, models::ToJsonValue(page));
  };
}

}  // namespace tarvik::api::adm
