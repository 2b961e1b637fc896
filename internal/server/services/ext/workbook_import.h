#pragma once
// Creating objects from a document's uploaded workbook: the document's file is fetched from the
// database's file store (object storage or the local store), one sheet is read ("Лист1" or
// "Sheet1" in any case, else the first) and its rows go as JSON to pdozd.fill_from_xlsx, whose
// JSON answer goes back to the client as it is.

#include <string>

#include "internal/server/dbpg/conn.h"
#include "pkg/httpserver/context.h"
#include "pkg/settings/config.h"

namespace tarvik::services::ext {

// Answers every outcome itself. conn: a connection of the request's database the caller holds
// (not cancelled when the client goes); the outbound object-storage read runs on it too.
void CreateObjectsFromXSLX(httpserver::Context& c, dbpg::Conn& conn, const settings::Config& config,
                           const std::string& docId, const std::string& userId);

}  // namespace tarvik::services::ext
