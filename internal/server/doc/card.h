#pragma once
// The document card: GET /documents/:idDoc (the frame: layout, header, navigation links and
// menu, without values; the opening is recorded in the document's open history) and
// GET /documents/:idDoc/links/:link (one section with its values, "all_document" with every
// section and the fixed timeline and related-documents components, or one of those two alone).
//
// Connections: after the document's descriptor, the card takes three connections of the
// request's database as one lease, never cancelled by the client going: the first for the main
// statements, the walk over the values, the menu and the open history; the second for the
// default-value texts and the per-parameter rights; the third for the selection texts of number
// links. Everything nested (lookups, predicates, text loads, the error journal) runs on them, so
// the card never waits on the pool once it holds them.

#include <string_view>

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

httpserver::Handler GetDocument(common::IProgram& program);

// Whether text is a document id as the card's statements take it: 36 characters with hyphens
// or 32 hexadecimal digits, either of them in braces or not.
bool IsCardDocumentId(std::string_view text);

}  // namespace tarvik::doc
