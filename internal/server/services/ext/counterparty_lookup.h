#pragma once
// The counterparty registry lookup: the service settings of the database, its answer cache in
// ext_services and the one POST of a search text (through the configured proxy, with its token).

#include <string>

#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"

namespace tarvik::services::ext {

struct LookupAnswer {
  std::string body;
  std::string serviceId;  // the service record; empty when no service is configured
};

// The cached answer for the text when a fresh one exists, else the service's (stored in the
// cache). An answer outside 2xx is an error and nothing is cached. Runs on conn, which the
// caller holds across the request (at most 30 s).
global::Expected<LookupAnswer> execQueryVIR(dbpg::Conn& conn, const std::string& searchText);

}  // namespace tarvik::services::ext
