#pragma once
// The new value of a multi-object cell of a service form: the ids picked from a list, or the
// current ids with one more object, merged by the database. Table and column names come from the
// parameter's descriptor and configuration and must be plain names (a table may carry one
// schema); every request value is bound.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/server/common/config_param.h"
#include "internal/server/common/save_param.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/descriptors.h"
#include "pkg/global/error.h"

namespace tarvik::serv {

// The object-list types: links to objects, to table rows, and a JSON list.
inline constexpr int64_t kObjectList = 1500028;
inline constexpr int64_t kRowList = 1500038;
inline constexpr int64_t kJsonList = 1500042;

// Which save merges: a header value or a table cell.
enum class SaveKind { Header, Cell };

// Whether the type is merged by this kind of save.
bool MergedType(SaveKind kind, int64_t type);

// The merged value of p's cell ("value" a text) on conn, serviceId the service. An error when
// the value is no text, a name is no plain name, a row-list column does not list orc, or a
// merge statement fails.
global::Expected<std::string> MergedValue(dbpg::Conn& conn, SaveKind kind, const doc::PD& pd,
                                          const common::ConfigParam& config, const common::SaveParam& p,
                                          std::string_view serviceId);

// A saveTable: a plain name, or a schema and a plain name joined by one ".", quoted.
std::optional<std::string> TableIdentifier(std::string_view name);

}  // namespace tarvik::serv
