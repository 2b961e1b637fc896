#pragma once
// Lookups of service parameters: one parameter's configuration and the column descriptions of a
// service table. Each takes its connection from a ConnSource, so a caller holding a lease runs
// them nested on it and never waits on the pool.

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/server/common/config_param.h"
#include "internal/server/common/conn_source.h"
#include "internal/server/common/type_asp.h"
#include "pkg/global/error.h"

namespace tarvik::dbpg {
class Conn;
}

namespace tarvik::serv {

// "doc GetParamCP serv" with :id_prmt, row 1, column 1 decoded as the configuration: text that
// does not decode leaves what did not decode empty and is no error, NULL is the empty
// configuration. No row, no connection or a failing statement: the empty configuration and the
// error ("результат пустой" for no row).
global::Result<common::ConfigParam> GetParamCP(int64_t prmtId, const common::ConnSource& db);
// The same on a Conn the caller holds and keeps (its buffer and result are used).
global::Result<common::ConfigParam> GetParamCP2(int64_t prmtId, dbpg::Conn& conn);

// "getParamASPV2" with a context of the table, organisation, user and service, bound :id_serv,
// :userid, :id_prmt, :idorg, :id_grown (the organisation again) and :idservobj (the service's
// object): the JSON list of column descriptions in row 1, column 1. NULL gives the empty list.
// No connection: "возникла ошибка при подключении к базе данных"; a failing statement or no row:
// "возникла ошибка при работе с базой данных"; text that does not decode: what decoded and the
// decoding error.
global::Result<std::vector<common::TypeASP>> GetParamASPV2(std::string_view userId, std::string_view orgId,
                                                           std::string_view servObjId, int64_t servId,
                                                           int64_t tableId, const common::ConnSource& db);

}  // namespace tarvik::serv
