#pragma once
// A document's table through its own request (POST "/documents/:idDoc/tables/:idTable"): the
// table parameter's configuration chooses the engine; the ids "document_flow" and
// "related_documents" name two pseudo tables served from named SQL texts.

#include <string_view>

#include "internal/server/common/program.h"
#include "internal/server/common/table.h"
#include "internal/server/doc/table_rows.h"
#include "pkg/global/error.h"
#include "pkg/httpserver/context.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

// The ids of the two pseudo tables.
inline constexpr std::string_view kDocumentFlow = "document_flow";
inline constexpr std::string_view kRelatedDocuments = "related_documents";

// The handler; it answers the filled table, or 4005 for a document id that is no UUID, 4006 for
// a body that is no table, 4000 "Ошибка при загрузке таблицы" when the table cannot be read.
httpserver::Handler GetDocumentTable(common::IProgram& program);

// Answers a filled table (code 0), or 4000 "Ошибка при загрузке таблицы" for one JSON cannot hold.
void AnswerTable(httpserver::Context& c, const common::Table& table);

// Fills table (its IdObj and IdPrmt set) through the pseudo table it names or engine v1.
global::Status GetTable(std::string_view userId, common::Table& table, std::string_view extraWhere, bool all,
                        const TableRequest& request);

// The two pseudo tables: the document-flow history of the document (every row, read-only) and
// the documents related to it (a page, with search and column filters).
global::Status GetDocumentFlowRows(const TableOwner& owner, common::Table& table, const TableRequest& request);
global::Status GetRelatedDocumentsRows(std::string_view userId, const TableOwner& owner, common::Table& table,
                                       const TableRequest& request);

}  // namespace tarvik::doc
