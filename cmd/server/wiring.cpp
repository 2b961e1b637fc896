/*
 * Connects the program to its database pools, schedulers, listeners, relay and router by filling
 * ProgramDeps with callbacks, then creates it. Several callbacks need the program before it
 * exists, so they share a cell holding a pointer to it, which is set only after NewProgram
 * succeeds. Those callbacks must therefore not run inside NewProgram. The cell does not own the
 * program; the caller does, and must keep it alive while they can run.
 */
#include "cmd/server/wiring.h"

#include <spdlog/spdlog.h>

#include "internal/server/dbpg/exec_once.h"
#include "internal/server/dbpg/registry.h"
#include "internal/server/ext1c/exchange_queue.h"
#include "internal/server/ext1c/save_answer.h"
#include "internal/server/jobs/functions.h"
#include "internal/server/jobs/scheduler.h"
#include "internal/server/listens/listens.h"
#include "internal/server/wsrelay/relay.h"

namespace tarvik::server {
namespace {

// The registry every scheduler shares: the jobs' own functions and the exchange with the agents.
std::shared_ptr<const jobs::JobFunctions> ServerJobFunctions() {
  // Built once, on the first call. The defaults are copied before the exchange function is added,
  // so the set from DefaultJobFunctions stays unchanged.
  static const std::shared_ptr<const jobs::JobFunctions> functions = [] {
    auto all = std::make_shared<jobs::JobFunctions>(*jobs::DefaultJobFunctions());
    all->emplace("ExecExchangeQueue", ext1c::ExecExchangeQueue);
    return std::shared_ptr<const jobs::JobFunctions>(std::move(all));
  }();
  return functions;
}

}  // namespace

global::Expected<std::unique_ptr<Program>> NewServerProgram(std::shared_ptr<settings::Config> config,
                                                            std::shared_ptr<spdlog::logger> logger,
                                                            const logging::Logger& structured, RouterParts parts) {
  ProgramDeps deps;
  // Reports only whether the pool opened; the callbacks below look it up again by database id.
  deps.open_pool = [](const settings::Database& db) -> global::Status {
    auto pool = dbpg::PoolConnect(db);
    if (!pool) return pool.error();
    return {};
  };
  deps.query_text = dbpg::QueryText;
  // Only the address is kept, so the caller's logger must outlive its use by the program.
  deps.structured_logger = &structured;
  // Set once the program exists: the tables take it as IProgram.
  auto program = std::make_shared<Program*>(nullptr);
  deps.start_scheduler = [program](std::stop_token stop, const std::string& id) -> ProgramDeps::StopCron {
    auto s = jobs::Scheduler::NewScheduller(**program, id, ServerJobFunctions());
    (*program)->Schedulers().Set(id, s);
    s->StartCron();
    s->CheckOTJobs(stop, std::chrono::seconds(60));
    // The captured pointer keeps the scheduler alive until the stop function itself is released.
    return [s] { return s->StopCron(); };
  };
  deps.start_listeners = [program](std::stop_token stop, const std::string& id) -> std::function<void()> {
    auto pool = dbpg::GetPool(id);
    if (!pool) {
      (*program)->Logger()->error("{}", pool.error().Message());
      // Without a pool the error is logged and an empty function returned, which must be tested
      // before it is called.
      return {};
    }
    return listens::StartAll(std::move(stop), **program, std::move(*pool), id);
  };
  deps.start_relay = [program](std::stop_token stop, std::shared_ptr<wsrelay::Relay> relay) -> std::function<void()> {
    auto pool = dbpg::GetPool(relay->DatabaseId());
    if (!pool) {
      (*program)->Logger()->error("{}", pool.error().Message());
      return {};
    }
    // std::function needs a copyable callable and a jthread can only be moved, hence the shared
    // pointer. The payload callback holds the relay, so it outlives the listening.
    auto task = std::make_shared<std::jthread>(listens::Start(
        std::move(stop), **program, std::move(*pool), std::string(wsrelay::kChannel),
        [relay](std::string_view payload) { relay->Received(payload); }, relay->ListenerOptions()));
    // Waits for the listener to finish; joinable makes a repeated call harmless.
    return [task] {
      if (task->joinable()) task->join();
    };
  };
  deps.setup_router = [program, parts = std::move(parts)](httpserver::Router& router) {
    (*program)->CreateAppsSocket(ext1c::SaveAnswerFromAgent1C);
    (*program)->CreateUsersSocket();
    return SetupRouter(router, **program, parts);
  };
  auto p = Program::NewProgram(std::move(config), std::move(logger), std::move(deps));
  // Moving the unique_ptr out to the caller does not move the Program, so the stored address stays
  // valid. On failure the cell stays null and the error is returned.
  if (p) *program = p->get();
  return p;
}

}  // namespace tarvik::server
