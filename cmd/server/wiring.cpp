#include "cmd/server/wiring.h"

#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/first_cell.h"
#include "internal/server/dbpg/registry.h"

namespace tarvik::server {
namespace {

global::Expected<std::optional<std::string>> QueryText(std::stop_token stop, std::string_view databaseId, std::string_view sql) {
  auto conn = dbpg::NewConnection(stop, std::string(databaseId));
  if (!conn) return conn.error();
  conn->Add(sql);
  return dbpg::QueryFirstText(*conn);
}

}  // namespace

global::Expected<std::unique_ptr<Program>> NewServerProgram(std::shared_ptr<settings::Config> config,
                                                            std::shared_ptr<spdlog::logger> logger,
                                                            const logging::Logger& structured, RouterParts parts) {
  ProgramDeps deps;
  deps.open_pool = [](const settings::Database& db) -> global::Status {
    auto pool = dbpg::PoolConnect(db);
    if (!pool) return pool.error();
    return {};
  };
  deps.query_text = QueryText;
  deps.structured_logger = &structured;
  // Set once the program exists: the tables take it as IProgram.
  auto program = std::make_shared<Program*>(nullptr);
  deps.setup_router = [program, parts = std::move(parts)](httpserver::Router& router) {
    (*program)->CreateAppsSocket();
    (*program)->CreateUsersSocket();
    return SetupRouter(router, **program, parts);
  };
  auto p = Program::NewProgram(std::move(config), std::move(logger), std::move(deps));
  if (p) *program = p->get();
  return p;
}

}  // namespace tarvik::server
