#pragma once
// Test requests of a 1C exchange setting: saving the setting's parameter 20004065 sends the
// setting's test request, saving a cell of column 20004073 that of the table row; 1C's answer
// is stored by the database and the stored object goes back to the client.

#include <string>

#include "internal/server/dbpg/conn.h"
#include "pkg/httpserver/context.h"

namespace tarvik::ext1c {

// The stored result (a JSON object as text; one that does not decode counts as {}): its
// "error" as the error, else the object under objectId.
void CReturnObjWrappedJSON(httpserver::Context& c, const std::string& objectId, const std::string& json);

// Both answer every outcome themselves. conn: a connection of the request's database that the
// caller holds; it stays held across the outbound request (at most 60 s).
void OvnsFillExample(httpserver::Context& c, dbpg::Conn& conn, const std::string& docId, const std::string& userId);
void OvnsFillExampleChild(httpserver::Context& c, dbpg::Conn& conn, const std::string& docId, const std::string& rowId,
                          const std::string& userId);

}  // namespace tarvik::ext1c
