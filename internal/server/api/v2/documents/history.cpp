/*
 * Answers one page of the caller's opened documents from a single query. The posted payload is
 * decoded, its search text and page number are turned into bind values by two helpers, and the
 * rows are written back into the same payload, which then becomes the answer. Access filtering,
 * grouping, counting and paging all happen in SQL, so the handler only copies rows.
 */
#include "internal/server/api/v2/documents/history.h"

#include <limits>

#include "internal/server/api/request/request.h"
#include "internal/server/models/history.h"
#include "internal/server/response/response.h"

namespace tarvik::api::documents {
namespace {

using response::WithErrors;

// Access is asked once per document (after grouping), not once per opening. The prefix searches: a search for "СТЗАК.12" (or any text with a ".") also finds the
// documents whose code begins "СТЗАК" by the rest of the search in their code condition; the
// same for "ЗПР" and "/".
constexpr std::string_view kHistorySql = R"(select h.id, h.code, h.title, to_char(h.last, 'DD.MM.YYYY — HH24:MI:SS') as dt, h.total
  from (select d.id_obj::text as id, o.code, coalesce(o.code_cond, o.name, '') as title, max(d.dt) as last,
               count(*) over () as total
          from document_open_history d
          left join object o on o.id_obj = d.id_obj
         where d.id_pers = :id_pers
           and (not :has_search
                or o.code like upper('%' |+ :search |+ '%')
                or o.code_cond ilike '%' |+ :search |+ '%'
                or o.name ilike '%' |+ :search |+ '%'
                or ((:search ilike 'СТЗАК%' or strpos(:search, '.') > 0) and o.code like upper('СТЗАК%')
                    and o.code_cond like '%' |+ replace(replace(upper(:search), 'СТЗАК.', ''), 'СТЗАК', '') |+ '%')
                or ((:search ilike 'ЗПР%' or strpos(:search, '/') > 0) and o.code like upper('ЗПР%')
                    and o.code_cond like '%' |+ replace(replace(upper(:search), 'ЗПР/', ''), 'ЗПР', '') |+ '%'))
         group by d.id_obj, o.code, coalesce(o.code_cond, o.name, '')
        having pobj.is_access_class(:id_pers, d.id_obj)
         order by max(d.dt) desc, d.id_obj
         limit :limit offset :offset) h
 order by h.last desc, h.id)";

// The fixed ASCII list takes plain char values, so the bytes of Cyrillic UTF-8 text, which may be
// negative, are simply not spaces; std::isspace would be undefined for them.
bool IsSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; }

}  // namespace

std::string HistorySearchText(std::string_view search) {
  while (!search.empty() && IsSpace(search.front())) search.remove_prefix(1);
  while (!search.empty() && IsSpace(search.back())) search.remove_suffix(1);
  std::string out(search);
  // " СТЗАК*12 " becomes "СТЗАК%12", so the star matches any run of characters in the like
  // conditions. Replacing byte by byte is sound because "*" never occurs inside a multi-byte UTF-8
  // character.
  for (char& ch : out)
    if (ch == '*') ch = '%';
  return out;
}

// Page 3 with 20 per page skips (3 − 1) × 20 = 40 rows; page 1 skips none.
int64_t HistoryOffset(int64_t page, int64_t perPage) {
  if (page <= 0) return 0;
  // The product of two 64-bit values fits in 128 bits, so it can be compared with the limits
  // before narrowing; a 64-bit multiplication could overflow, which is undefined for signed
  // integers.
  const __int128 offset = (__int128(page) - 1) * perPage;
  if (offset > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (offset < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(offset);
}

httpserver::Handler GetHistory(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    const std::string userId = request::UserId(c);
    auto payload = global::DecodeRecordStrict<models::GetHistoryPayload>(c.Body());
    if (!payload) {
      response::ErrorWrongJson(c, {WithErrors({payload.error()})});
      return;
    }
    auto conn = request::Connect(c, config);
    if (!conn) return;
    conn->Add(kHistorySql);
    conn->SetParam("id_pers", userId);
    conn->SetParam("has_search", !payload->Search.empty());
    conn->SetParam("search", HistorySearchText(payload->Search));
    conn->SetParam("limit", payload->PerPage);
    conn->SetParam("offset", HistoryOffset(payload->Page, payload->PerPage));
    if (!request::RunOrAnswer(c, *conn)) return;
    // The payload doubles as the answer, so any items the client posted must go before the rows
    // are added.
    payload->Items.clear();
    // Result rows are numbered from 1, hence the inclusive upper bound.
    for (int row = 1; row <= conn->Count; ++row)
      payload->Items.push_back({conn->Vls(row, "id"), conn->Vls(row, "code"), conn->Vls(row, "title"), conn->Vls(row, "dt")});
    // The window count is taken before limit and offset and repeated on each row, so the first row
    // is enough: 45 matching documents at 20 per page give a total of 45 on every page that has
    // rows.
    if (conn->Count > 0) payload->Total = conn->Vli64(1, "total");
    auto json = global::RecordToJson(*payload);
    if (!json) {
      response::ErrorQuery(c, {WithErrors({json.error()})});
      return;
    }
    response::Default(c, std::nullopt, {response::WithRawResult(std::move(*json))});
  };
}

}  // namespace tarvik::api::documents
