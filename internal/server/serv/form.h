#pragma once
// The service form: GET /services/:idServ (the frame: the stored layout, header, help and the
// tab list, without values) and GET /services/:idServ/links/:link (one tab with the user's
// values of its parameters; "all_document" keeps the whole layout). The query "idOrg" names the
// organisation the service is opened in.
//
// Every opening, the frame's too, first lets the database clear the user's values of the
// service; a tab then has the default of each of its parameters written before the values are
// read, so the values answered are those after clearing and defaulting.
//
// Connections: three of the request's database as one lease, never cancelled by the client
// going (the opening writes): the first for the layout, header, parameter list, the value query
// and the walk over the values; the second for the tab membership, the rights and the defaults;
// the third for the selection texts of number links. Everything nested (rights, visibility,
// lookups, text loads, the error journal) runs on them, so the form never waits on the pool
// once it holds them.

#include <string_view>

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::serv {

httpserver::Handler GetService(common::IProgram& program);

}  // namespace tarvik::serv
