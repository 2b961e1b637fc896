#pragma once
// Whether a client that goes away stops the request's work on the database.
//
// The rule: work that only reads (table pages, exports, registries, selection lists) follows the
// request's cancellation on every connection it holds, nested ones included (Conn::Nested
// carries it): once the client has gone, the wait for the pool ends, the running statement is
// cancelled on the server (PQcancel) and every later one fails at once, so the connections are
// back in the pool within a second and the database's other requests are served. Work that
// writes (the card with its history row, saves, state changes, creation, mass changes, imports)
// takes its connections with WriteConnection: a write once begun runs to its end whether or not
// anyone is left to read the answer.

#include <stop_token>
#include <string>
#include <vector>

#include "internal/server/dbpg/conn.h"

namespace tarvik::dbpg {

// Connections for work that only reads; request is the request's cancellation (the client gone).
inline global::Expected<Conn> ReadConnection(std::stop_token request, std::string databaseId) {
  return NewConnection(std::move(request), std::move(databaseId));
}
inline global::Expected<std::vector<Conn>> ReadConnections(std::stop_token request, std::string databaseId, int k) {
  return NewConnections(std::move(request), std::move(databaseId), k);
}
// A connection for work that writes: never cancelled by the client.
inline global::Expected<Conn> WriteConnection(std::string databaseId) {
  return NewConnection({}, std::move(databaseId));
}
inline global::Expected<std::vector<Conn>> WriteConnections(std::string databaseId, int k) {
  return NewConnections({}, std::move(databaseId), k);
}

}  // namespace tarvik::dbpg
