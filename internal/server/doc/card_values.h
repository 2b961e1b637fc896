#pragma once
// The card's values: a walk over the card's top-level rows that puts into every parameter node
// what depends on the document, the user and the parameter's configuration (value, linked
// object and access to it, tooltips and titles computed by SQL, strike-through, the save lock,
// notices, decorations, read-only and visibility, radio options; for tables their mode). A
// failing lookup leaves the node as it was; nothing is reported.
//
// Connections: the walk runs on one connection, and every lookup, predicate, text load and
// journal entry of it nested on that one. Given a database id it takes one of that database's
// pool; given a Conn that a handler holds (the card's), it runs nested on it and never waits on
// the pool.

#include <cstdint>
#include <map>
#include <string>

#include "internal/server/common/card.h"
#include "internal/server/common/config_param.h"
#include "internal/server/common/descriptors.h"

namespace tarvik::dbpg {
class Conn;
}

namespace tarvik::doc {

// What the card gives the walk. Maps are keyed by parameter id; a missing id reads as an empty
// configuration or text.
struct CardValues {
  std::string DocId;
  std::string UserId;
  std::map<int64_t, common::ConfigParam> Configs;  // their StateKDO filled by the card
  std::map<int64_t, std::string> ValueIds;         // "vl_id": the linked object or file
  std::map<int64_t, std::string> Values;           // "vl": the value as text
  std::map<int64_t, std::string> States;           // "act": the linked object's act
  std::string DatabaseId;
};

// Fills the components of the card's top-level rows; the sections are not walked. Without a
// connection or the document's descriptor the card stays as it is.
void insertingValues(common::UIDocument& card, const CardValues& values);
void insertingValues(common::UIDocument& card, const CardValues& values, const dbpg::Conn& held);

// One node by its type: "panel" and "tabs" walk their children, "container" the children of
// its children, "table" and "tree" get their table settings, anything else its value.
void insertValuesRecurse(common::UIComponent& node, dbpg::Conn& conn, const CardValues& values,
                         common::ObjectInfo obj);

}  // namespace tarvik::doc
