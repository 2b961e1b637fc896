/*
 * Serves a paged search whose matching is done by a named SQL text: the handler loads that text,
 * appends the paging, binds the prepared pattern and the user, and copies the rows into the record
 * it decoded from the request. That one SearchTable is both input and output, so the posted
 * search, page and perPage go back with the items. SearchPattern prepares what is bound, while
 * SearchPaging writes numbers straight into the SQL. An empty search is answered without a
 * connection.
 */
#include "internal/server/doc/search_object.h"

#include <limits>

#include "internal/server/api/request/record.h"
#include "internal/server/api/request/request.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/response/response.h"
#include "pkg/global/text.h"
#include "pkg/global/utf8.h"

namespace tarvik::doc {
namespace {

constexpr std::string_view kTitle = "Поиск по ссылке или коду";

// Unicode white space.
bool IsSpace(char32_t c) {
  // The range ends at 0x200A, so the zero-width space 0x200B does not count as white space.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Finds both ends in one forward pass, since UTF-8 is simplest to decode forwards. For "  ab c "
// begin becomes 2 and end stops at 6, giving "ab c" with its inner space kept. The result is a
// view into s and lives no longer than s's text.
std::string_view TrimSpace(std::string_view s) {
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    // Kept because DecodeUtf8 moves i past the character, while begin needs the character's first
    // byte.
    const size_t at = i;
    if (IsSpace(global::DecodeUtf8(s, i))) continue;
    if (begin == s.size()) begin = at;
    end = i;
  }
  // With white space alone, or no text, begin stays at s.size() and end at 0, which gives an empty
  // view.
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

}  // namespace

const global::JsonRecord<SearchTableItem>& SearchTableItem::JsonFields() {
  using global::Write;
  static const global::JsonRecord<SearchTableItem> r("SearchTableItem",
                                                     {{"id", &SearchTableItem::Id},
                                                      {"code", &SearchTableItem::Code},
                                                      {"title", &SearchTableItem::Title},
                                                      {"stage", &SearchTableItem::Stage, Write::OmitEmpty}});
  return r;
}

const global::JsonRecord<SearchTable>& SearchTable::JsonFields() {
  using global::Write;
  static const global::JsonRecord<SearchTable> r("SearchTable",
                                                 {{"search", &SearchTable::Search},
                                                  {"page", &SearchTable::Page},
                                                  {"perPage", &SearchTable::PerPage},
                                                  {"total", &SearchTable::Total},
                                                  {"items", &SearchTable::Items, Write::Always, global::kNotRead}});
  return r;
}

// For example, " O'N* " becomes "O''N%".
std::string SearchPattern(std::string_view search) { return global::ChangeFindText(TrimSpace(search)); }

std::string SearchPaging(int64_t page, int64_t perPage) {
  // Page 3 with perPage 20 gives before 2 and offset 40. Testing page first also keeps the
  // subtraction from overflowing at the lowest int64.
  const int64_t before = page <= 0 ? 0 : page - 1;
  int64_t offset = 0;
  // before is not negative, so the sign of an overflowing product is the sign of perPage.
  if (__builtin_mul_overflow(before, perPage, &offset))
    offset = perPage < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  // On a line of its own: the loaded text keeps comments that start "--#", "--l" or "--s", and a
  // last line of that kind would swallow the paging.
  return "\n limit " + std::to_string(perPage) + " offset " + std::to_string(offset);
}

httpserver::Handler SearchObject(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    auto table = global::DecodeRecordStrict<SearchTable>(c.Body());
    if (!table) {
      response::ErrorWrongJson(c);
      return;
    }
    if (table->Search.empty()) {
      api::request::AnswerRecord(c, *table);
      return;
    }
    auto conn = api::request::Connect(c, config);
    // Nothing is sent here, so Connect is relied on to have answered its failure; RunOrAnswer
    // below is used the same way.
    if (!conn) return;
    dbpg::GetSql(*conn, kTitle);
    if (conn->Err) {
      response::ErrorQuery(c, {response::WithErrors({*conn->Err})});
      return;
    }
    // Must follow GetSql, as the paging has to stand at the end of the loaded text.
    conn->Add(SearchPaging(table->Page, table->PerPage));
    conn->SetParam("vVl", SearchPattern(table->Search));
    conn->SetParam("userId", userId);
    if (!api::request::RunOrAnswer(c, *conn)) return;
    table->Items.reserve(size_t(conn->Count));
    for (int row = 1; row <= conn->Count; ++row)
      table->Items.push_back({conn->Vls(row, "id_doc"), conn->Vls(row, "code"), conn->Vls(row, "title"),
                              conn->Vls(row, "stage")});
    // The total is read from the first row and is not the number of rows on the page: a page of 20
    // rows may carry a total of 57.
    if (conn->Count > 0) table->Total = conn->Vli64(1, "total");
    api::request::AnswerRecord(c, *table);
  };
}

}  // namespace tarvik::doc
