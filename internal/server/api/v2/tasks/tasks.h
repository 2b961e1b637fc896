#pragma once
// The user's document-flow tasks, grouped as the start page shows them.

#include <optional>
#include <vector>

#include "internal/server/common/program.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/models/task_group.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::tasks {

httpserver::Handler GetTasks(common::IProgram& program);

// The groups of the user through the named text: a failing run gives an empty list; no row, a
// NULL cell or a text that is not a list of groups gives no list (null).
std::optional<std::vector<models::TaskGroup>> LoadTaskGroups(dbpg::Conn& conn, const std::string& userId);

}  // namespace tarvik::api::tasks
