#pragma once
// The object search: POST /documents/search-object finds documents of any class by a reference or
// a code the user types, one page at a time. The matching is the named text "Поиск по ссылке или
// коду" (given the prepared text as :vVl and the caller as :userId); the server pages it and
// turns its rows into the answer.
//
// Connections: one of the request's database, cancelled when the client goes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/program.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

struct SearchTableItem {
  std::string Id;     // "id": the document
  std::string Code;   // "code"
  std::string Title;  // "title"
  std::string Stage;  // "stage", left out when empty
  static const global::JsonRecord<SearchTableItem>& JsonFields();
};

// Request and answer. "items" is never read from the request; "total" is answered as posted
// when nothing matches.
struct SearchTable {
  std::string Search;   // "search": what the user typed
  int64_t Page = 0;     // "page", from 1
  int64_t PerPage = 0;  // "perPage"
  int64_t Total = 0;    // "total": the number of all matches
  std::vector<SearchTableItem> Items;  // "items", [] when none
  static const global::JsonRecord<SearchTable>& JsonFields();
};

// The search text as the named text gets it: white space around it removed, then "*" as "%"
// and single quotes doubled.
std::string SearchPattern(std::string_view search);
// The paging appended to the loaded text, on a line of its own: " limit perPage offset o", o
// being (page - 1) * perPage, a page below 1 counting as 1, held at the 64-bit limits.
std::string SearchPaging(int64_t page, int64_t perPage);

httpserver::Handler SearchObject(common::IProgram& program);

}  // namespace tarvik::doc
