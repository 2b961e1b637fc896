/*
 * Serves the three start lists through one handler, with a StartList supplying what differs. A
 * request passes the page check, then a count over the filtered rows, then a second query for the
 * requested page, whose rows the list's item function turns into UIItem entries. Both queries are
 * built from the same text and bound by BindList, so the total and the page follow the same
 * filter. A failing step answers the request itself and ends it.
 */
#include "internal/server/list/start_lists.h"

#include <limits>

#include "internal/server/api/request/request.h"
#include "internal/server/common/search_pattern.h"
#include "internal/server/list/steps.h"
#include "internal/server/list/list.h"
#include "internal/server/list/start_list_sql.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "pkg/global/convert.h"

namespace tarvik::list {
namespace {

constexpr std::string_view kPageRule = "required,numeric";
// Appended directly to a list query, so that query must end in its from-clause, without a where,
// group or order of its own.
constexpr std::string_view kTitleFilter = " where q2 ilike :filter";
constexpr std::string_view kTitleOrCategoryFilter = " where q2 ilike :filter or cat ilike :filter";
// The list's own order (favourites, then titles) made total, so that pages neither repeat nor
// skip entries of equal titles.
constexpr std::string_view kPage = " order by fav desc, q2, q1, q3 limit :limit offset :offset";

// "0": an organisation is still to be chosen; "-1": nothing may be created.
std::string OrgOf(std::string q3) { return q3 == "0" || q3 == "-1" ? std::string() : q3; }

// The cells every list has: "id", "title" and the organisation.
UIItem EntryItem(const dbpg::Conn& conn, int row) {
  UIItem item;
  item.Id = conn.Vls(row, "q1");
  item.Title = conn.Vls(row, "q2");
  item.Org = OrgOf(conn.Vls(row, "q3"));
  return item;
}

UIItem DocumentClassItem(const dbpg::Conn& conn, int row) {
  UIItem item = EntryItem(conn, row);
  // Read again because EntryItem has already turned both "0" and "-1" into an empty organisation,
  // and only "-1" forbids creation.
  const std::string q3 = conn.Vls(row, "q3");
  item.Create = q3 != "-1";
  // With q3 "-1" and one live document, the entry carries that document's id to open; "0" means
  // there is no single document, and the member stays empty.
  if (!item.Create && conn.Vlb(row, "onlyoneobject")) {
    std::string only = conn.Vls(row, "onlyoneobjectidobj");
    if (only != "0") item.OnlyOneObject = std::move(only);
  }
  item.Category = conn.Vls(row, "cat");
  return item;
}

UIItem ServiceItem(const dbpg::Conn& conn, int row) {
  UIItem item = EntryItem(conn, row);
  item.Category = conn.Vls(row, "cat");
  return item;
}

void BindList(dbpg::Conn& conn, const std::string& userId, const std::string& filter) {
  conn.SetParam("userid", userId);
  // Bound under the same condition that appends the filter clause, since without it the statement
  // has no :filter.
  if (!filter.empty()) conn.SetParam("filter", common::SearchPattern(filter));
}

}  // namespace

const StartList kDocumentClasses{
    &sql::DocumentClasses, false, "Возникла ошибка при получении списка документов ", &DocumentClassItem};
const StartList kReports{&sql::Reports, false, "Возникла ошибка при получении списка отчетов ", &EntryItem};
const StartList kServices{&sql::Services, true, "Возникла ошибка при получении списка сервисов ", &ServiceItem};

int64_t PageOffset(int64_t perPage, int64_t currentPage) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t before = 0;
  // Only the smallest int64 underflows here; page 1 gives 0, the start of the list.
  if (__builtin_sub_overflow(currentPage, 1, &before)) before = kMin;
  int64_t offset = 0;
  // An overflowing product has two non-zero factors, so their signs alone pick the limit:
  // differing signs give the minimum, equal signs the maximum. Without overflow, 20 rows a page
  // and page 3 give 40.
  if (__builtin_mul_overflow(perPage, before, &offset)) offset = (perPage < 0) != (before < 0) ? kMin : kMax;
  return offset;
}

httpserver::Handler StartListHandler(common::IProgram& program, const StartList& list) {
  const auto& validator = program.Validate();
  // Captures references, so the program's validator and the list must outlive the handler; the
  // three lists passed below have static storage.
  return [&validator, &list](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    const std::string currentPage = c.Query("currentPage");
    const std::string perPage = c.Query("perPage");
    for (const auto* value : {&currentPage, &perPage}) {
      if (auto st = validator.Var(*value, kPageRule); !st) {
        response::SendErrWrongParams(c, response::kMsgWrongParams, {st.error()});
        return;
      }
    }
    UITable table;
    table.CurrentPage = global::ToInt64(currentPage);
    table.PerPage = global::ToInt64(perPage);
    table.Filter = c.Query("filter");

    auto conn = Connect(c);
    if (!conn) return;
    // A copy, because the query function returns a shared static string that the filter clause
    // must not change.
    std::string rows = list.query();
    if (!table.Filter.empty()) rows += list.filterCategory ? kTitleOrCategoryFilter : kTitleFilter;

    // The count wraps the filtered rows before any limit is added, so it covers all pages rather
    // than the one being fetched.
    conn->Add("select count(*) from (" + rows + ") d");
    BindList(*conn, userId, table.Filter);
    if (auto st = conn->Query(); !st) {
      response::SendErrQuery(c, {std::string(list.countFailed) + st.error().Message()});
      return;
    }
    table.TotalRows = conn->Vli64(1, 1);

    conn->Add(rows);
    conn->Add(kPage);
    BindList(*conn, userId, table.Filter);
    conn->SetParam("limit", table.PerPage);
    conn->SetParam("offset", PageOffset(table.PerPage, table.CurrentPage));
    if (auto st = conn->Query(); !st) {
      response::SendErrQuery(c);
      return;
    }
    table.Items.reserve(static_cast<size_t>(conn->Count));
    // Rows are numbered from 1, so the loop includes Count itself.
    for (int row = 1; row <= conn->Count; ++row) table.Items.push_back(list.item(*conn, row));
    AnswerRecord(c, table);
  };
}

httpserver::Handler GetListDoc(common::IProgram& program) { return StartListHandler(program, kDocumentClasses); }
httpserver::Handler GetListRep(common::IProgram& program) { return StartListHandler(program, kReports); }
httpserver::Handler GetListServ(common::IProgram& program) { return StartListHandler(program, kServices); }

}  // namespace tarvik::list
