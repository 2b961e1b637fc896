#pragma once
// Saving header values: POST /documents/:idDoc/params/:idPrmt/save-param saves one parameter of a
// document (the database's lock while it saves, when its configuration asks for one; an
// integration in place of the save for the fixed parameters that have one; the confirmation
// question; the named text "doc SaveParametr"; the result protocol), and POST /doc/saveParams
// saves a batch through services/ext. The body decides document and parameter; the path ids
// are not read, and "userId" is always the caller's.
//
// Connections: the save takes two connections of the request's database as one lease, never
// cancelled by the client going: the first for the lock, the configuration, the confirmation,
// the save and the release of the lock, the second for the re-save after a database message
// and the menu's title. Everything nested runs on them.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "internal/server/common/program.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/httpserver/context.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

// What an integration is given: it runs on the save's two connections (the first holds the
// parameter's lock), never on a new lease.
struct IntegrationCall {
  common::IProgram& program;
  httpserver::Context& c;
  const std::string& docId;
  const std::string& userId;
  dbpg::Conn& main;
  dbpg::Conn& second;
};

// An integration run in place of the save: a result text for the result protocol, or nothing
// when it has answered the request itself.
using IntegrationOp = std::function<std::optional<std::string>(IntegrationCall&)>;
// Parameter id, exactly as the body gives it, to its integration.
using Integrations = std::map<std::string, IntegrationOp, std::less<>>;

// The integrations of the fixed parameters this server runs: the agent status (20004535) and
// the agent settings (20010841) of an exchange object, 20003221 creates objects from the
// document's workbook, 20004065 sends a 1C exchange setting's test request, 20000090 fills a
// counterparty from the registry lookup.
const Integrations& FixedIntegrations();

httpserver::Handler SaveParam(common::IProgram& program);
httpserver::Handler SaveParam(common::IProgram& program, Integrations integrations);

httpserver::Handler SaveParams(common::IProgram& program);

}  // namespace tarvik::doc
