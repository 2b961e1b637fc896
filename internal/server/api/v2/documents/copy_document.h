#pragma once
// Copying a document: GET /documents/:idDoc/copy-document?idOrg= copies the document into the
// organisation through the named SQL text "Создание копии документа" and answers the copy's id.
// The connection is the request's: when the client goes, the wait and the statement stop.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::documents {

httpserver::Handler CopyDocument(common::IProgram& program);

}  // namespace tarvik::api::documents
