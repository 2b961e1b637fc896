#pragma once
// The opened-document history: POST /documents/history pages and searches the documents the
// caller opened (the journal document_open_history), one line per document with its latest
// opening, newest first, only documents the caller may still see. The connection is the
// request's: when the client goes, the wait and the statement stop.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::documents {

// The search text as the query binds it: white space trimmed at both ends, "*" as "%".
std::string HistorySearchText(std::string_view search);
// The rows to skip: (page − 1) × perPage for a page above 0, else none; saturated at 64 bits.
int64_t HistoryOffset(int64_t page, int64_t perPage);

httpserver::Handler GetHistory(common::IProgram& program);

}  // namespace tarvik::api::documents
