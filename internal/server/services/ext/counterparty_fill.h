#pragma once
// Filling a counterparty document from the registry lookup by the tax or registration number it
// holds (its parameter 20000090): one hit is saved into the document at once, several are
// offered to the client as a choice dialog.

#include <string>

#include <boost/json/object.hpp>

#include "internal/server/dbpg/conn.h"
#include "internal/server/services/ext/counterparty_fields.h"
#include "pkg/httpserver/context.h"

namespace tarvik::services::ext {

// The document's search values ("inn_or_ogrn", "inn", "ogrn", "ogrnip", "work_name"); no row or
// a value that does not decode is the empty object.
global::Expected<boost::json::object> getInnOrOgrnByKnt(dbpg::Conn& conn, const std::string& docId);

// The one object saved into the document through pparam.save_params (the work name only when
// the document has none); answers.
void saveKntParams(httpserver::Context& c, dbpg::Conn& conn, const std::string& userId, const std::string& docId,
                   const Object& object, bool hasWorkName);

// The choice dialog of several objects answered (the work name column left out when the
// document has a work name).
void returnChoiceDialogWithObjects(httpserver::Context& c, const std::vector<Object>& objects, bool hasWorkName);

// Answers every outcome itself. main and second: connections of the request's database that the
// caller holds; the lookup's outbound request runs while they are held.
void FillKntByInnOrOgrn(httpserver::Context& c, dbpg::Conn& main, dbpg::Conn& second, const std::string& docId,
                        const std::string& userId);

}  // namespace tarvik::services::ext
