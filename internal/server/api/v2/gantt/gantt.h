#pragma once
// The routes of group /gantt: POST /getGantt reads a chart; /click, /commit, /context-menu,
// /drag, /undo and /undoAll hand the user's action to the database and answer what it says.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::gantt {

httpserver::Handler GetGantt(common::IProgram& program);

httpserver::Handler ActionClick(common::IProgram& program);
httpserver::Handler ActionCommit(common::IProgram& program);
httpserver::Handler ActionContextMenu(common::IProgram& program);
httpserver::Handler ActionDrag(common::IProgram& program);
httpserver::Handler ActionUndo(common::IProgram& program);
httpserver::Handler ActionUndoAll(common::IProgram& program);

}  // namespace tarvik::api::gantt
