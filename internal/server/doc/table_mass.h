#pragma once
// Changes of a whole document table in one database call: the mass change of one column
// (POST "/doc/apply-mass-change") and deleting every filtered row
// (POST "/documents/:idDoc/tables/:idTable/delete-all-rows"). Both reload the rows the client's
// filters let through themselves and hand their ids to the database.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

// Writes the body's value into the chosen column of every filtered row whose cell may be changed
// (named SQL "doc SaveParametrs"); answers {id_obj: the database's object}.
httpserver::Handler ApplyMassChange(common::IProgram& program);

// Deletes every filtered row (named SQL "docTableMassDelete"); answers {idDoc: the database's
// object}, with the fresh menu when the object asks for it.
httpserver::Handler TableDeleteAllRows(common::IProgram& program);

}  // namespace tarvik::doc
