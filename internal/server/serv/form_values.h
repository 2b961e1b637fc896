#pragma once
// The values of an opened service form: a walk over the card's rows that puts into every node
// what depends on the service, the organisation, the user and the parameter's configuration
// (help text, value and linked object with the access to it, format, elements, info decoding,
// visibility and the view right, the save lock, read-only, radio options; for tables their
// flags and mode). The walk's pieces are the document card's (doc/card_walk.h). A failing lookup
// leaves the node as it was; nothing is reported.
//
// Connections: the walk runs on one connection, every lookup and predicate nested on it: given
// a database id it takes one of that database's pool, given a Conn that the form holds it runs
// nested on it and never waits on the pool.

#include <cstdint>
#include <map>
#include <string>

#include "internal/server/common/card.h"
#include "internal/server/common/config_param.h"
#include "internal/server/dbpg/conn.h"

namespace tarvik::serv {

// What the form gives the walk. Maps are keyed by parameter id; a missing id reads as an empty
// configuration or text.
struct ServiceFormValues {
  int64_t ServId = 0;
  std::string IdOrg;                               // bound as "id_grown"
  std::string UserId;
  std::map<int64_t, common::ConfigParam> Configs;  // "visible" and StateKDO set by the form
  std::map<int64_t, std::string> ValueIds;         // "vl_id"
  std::map<int64_t, std::string> Values;           // "vl"
  std::map<int64_t, std::string> Acts;             // "act": "2" strikes the linked object through
  std::string DatabaseId;
};

// Fills the components of the card's rows. Without a connection the card stays as it came.
void insertingValues(common::UIDocument& card, const ServiceFormValues& values);
void insertingValues(common::UIDocument& card, const ServiceFormValues& values, const dbpg::Conn& held);

// One node and what lies under it.
void insertValuesRecurse(common::UIComponent& node, dbpg::Conn& conn, const ServiceFormValues& values);

}  // namespace tarvik::serv
