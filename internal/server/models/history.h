#pragma once
// The opened-document history: the request and answer of POST /documents/history (a page of the
// documents the user opened, newest first, searched by code and title).

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/global/json_record.h"

namespace tarvik::models {

struct HistoryTableItem {
  std::string Id;     // "id": the document
  std::string Code;   // "code"
  std::string Title;  // "title": the code condition, else the name, else empty
  std::string Dt;     // "dt": the last opening, "DD.MM.YYYY — HH24:MI:SS"

  static const global::JsonRecord<HistoryTableItem>& JsonFields();
};

struct GetHistoryPayload {
  std::string Search;                   // "search", left out when empty
  int64_t Page = 0;                     // "page", from 1
  int64_t PerPage = 0;                  // "perPage"
  int64_t Total = 0;                    // "total": documents found before paging, left out when 0
  std::vector<HistoryTableItem> Items;  // "items", left out when empty

  static const global::JsonRecord<GetHistoryPayload>& JsonFields();
};

}  // namespace tarvik::models
