#pragma once
// Registry column sets: which columns of a class's registry are shown, in the order shown, and
// which are hidden; the caller's own set and the class's common one, which administrators keep
// (the route tables put RequiresAdminPerms before the common routes). The class is the query
// parameter "idCls". GET /documents/get-columns reads the caller's set through the named text
// "Список колонок для реестра"; POST /set-columns and /set-common-columns store a set, GET
// /delete-columns and /delete-common-columns reset one, through the personal and the common store
// text. What the database makes of a set is its own business.
//
// Connections: one of the request's database each; reading and storing are cancelled when the
// client goes, a reset is not.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/server/common/program.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/context.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

// One column of a set; every key is always written.
struct ColumnsItem {
  int64_t Id = 0;         // "id": the column's parameter id
  std::string Name;       // "name": its caption
  bool Disabled = false;  // "disabled": it may not move between the lists
  static const global::JsonRecord<ColumnsItem>& JsonFields();
};

// A column set. A list the client leaves out stays absent (null), apart from an empty one.
struct Columns {
  std::optional<std::vector<ColumnsItem>> Checked;    // "checked": the shown columns, in order
  std::optional<std::vector<ColumnsItem>> Unchecked;  // "unchecked": the hidden columns
  static const global::JsonRecord<Columns>& JsonFields();
};

// The query parameter "idCls": a decimal with one optional sign, within 64 bits, nothing else.
std::optional<int64_t> ParseClassId(const httpserver::Context& c);

httpserver::Handler RegistryGetColumns(common::IProgram& program);
httpserver::Handler RegistrySaveColumns(common::IProgram& program);
httpserver::Handler RegistryDeleteColumns(common::IProgram& program);
httpserver::Handler RegistrySaveCommonColumns(common::IProgram& program);
httpserver::Handler RegistryDeleteCommonColumns(common::IProgram& program);

}  // namespace tarvik::doc
