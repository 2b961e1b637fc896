#pragma once
// Loading one parameter's configuration (ConfigParam) by its id through the named SQL text
// "doc GetParamCP".

#include <cstdint>
#include <string>

#include "internal/server/common/config_param.h"
#include "pkg/global/error.h"

namespace tarvik::dbpg {
class Conn;
}

namespace tarvik::doc {

// Runs "doc GetParamCP" with :id_prmt on a pooled connection of its own (given back before it
// returns) and decodes row 1, column 1 as the configuration. A text that does not decode (also
// no row or NULL) leaves what did not decode empty and is no error; the id is not put into the
// record. Errors (no connection, a failing statement) come with an empty configuration.
global::Result<common::ConfigParam> GetParamCP(int64_t prmtId, const std::string& databaseId);
// The same on a connection the caller holds and keeps.
global::Result<common::ConfigParam> GetParamCP2(int64_t prmtId, dbpg::Conn& conn);

}  // namespace tarvik::doc
