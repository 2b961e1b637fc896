#include "cmd/server/wiring.h"

#include <spdlog/spdlog.h>

#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/registry.h"
#include "internal/server/listens/listens.h"

namespace tarvik::server {
namespace {

global::Expected<std::optional<std::string>> QueryText(std::stop_token stop, std::string_view databaseId, std::string_view sql) {
  auto conn = dbpg::NewConnection(stop, std::string(databaseId));
  if (!conn) return conn.error();
  conn->Add(sql);
  if (auto st = conn->Exec(dbpg::QueryType::Select); !st) return st.error();
  if (conn->Count == 0) return std::optional<std::string>();
  auto cell = conn->Vl(1, 1);
  if (!cell || cell->IsNull()) return std::optional<std::string>();
  return std::optional<std::string>(conn->Vls(1, 1));
}

}  // namespace

global::Expected<std::unique_ptr<Program>> NewServerProgram(std::shared_ptr<settings::Config> config,
                                                            std::shared_ptr<spdlog::logger> logger, RouterParts parts) {
  ProgramDeps deps;
  deps.open_pool = [](const settings::Database& db) -> global::Status {
    auto pool = dbpg::PoolConnect(db);
    if (!pool) return pool.error();
    return {};
  };
  deps.query_text = QueryText;
  // Set once the program exists: the tables take it as IProgram.
  auto program = std::make_shared<Program*>(nullptr);
  deps.start_listeners = [program](std::stop_token stop, const std::string& id) -> std::function<void()> {
    auto pool = dbpg::GetPool(id);
    if (!pool) {
      (*program)->Logger()->error("{}", pool.error().Message());
      return {};
    }
    return listens::StartAll(std::move(stop), **program, std::move(*pool), id);
  };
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
