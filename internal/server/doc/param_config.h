#pragma once
// Loading one parameter's configuration (ConfigParam) by its id through the named SQL text
// "doc GetParamCP".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/server/common/config_param.h"
#include "internal/server/common/conn_source.h"
#include "pkg/global/error.h"

namespace tarvik::dbpg {
class Conn;
}

namespace tarvik::doc {

// Runs "doc GetParamCP" with :id_prmt on a connection from db (a database id, or a Conn the
// caller holds; given back before it returns) and decodes row 1, column 1 as the configuration. A text that does not
// decode (also no row or NULL) leaves what did not decode empty and is no error; the id is not put into the record.
// Errors (no connection, a failing statement) come with an empty configuration.
global::Result<common::ConfigParam> GetParamCP(int64_t prmtId, const common::ConnSource& db);
// Steps of GetParamCP on the caller's own Conn (its buffer and result are used), which it keeps.
// Both answer once a request for one id (dbpg/request_memo.h): a repeat leaves the Conn alone.
global::Result<common::ConfigParam> GetParamCP2(int64_t prmtId, dbpg::Conn& conn);
// The same steps for the configuration text of title (documents and services keep theirs apart);
// a statement without a row is noRowError when one is given, else the empty configuration.
global::Result<common::ConfigParam> LoadParamConfig(std::string_view title, int64_t prmtId, dbpg::Conn& conn,
                                                    std::optional<std::string_view> noRowError = std::nullopt);

}  // namespace tarvik::doc
