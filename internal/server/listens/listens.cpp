/*
 * Runs the notification listeners of a database, one thread for each channel. Start is the common
 * base: it wraps the handler so that its exceptions stay inside the thread, and runs a pgxlisten
 * listener on connections that DetachedFrom takes out of the pool. NotifDocumentFlow adds the
 * document-flow handler and its hooks to that. StartAll starts the listeners with the same stop
 * token and returns one function that joins their threads.
 */
#include "internal/server/listens/listens.h"

#include <spdlog/spdlog.h>

#include <exception>

#include "internal/server/listens/job_channels.h"
#include "internal/server/listens/task_mail.h"
#include "pkg/gofmt/gofmt.h"

namespace tarvik::listens {
namespace {

constexpr const char* kDocumentFlow = "notification_document_flow";

}  // namespace

pgxlisten::Connect DetachedFrom(std::shared_ptr<dbpg::Pool> pool) {
  return [pool = std::move(pool)](std::stop_token stop) -> global::Expected<pgxlisten::Connection> {
    auto lease = pool->Acquire(stop);
    if (!lease) return lease.error();
    // release() gives up ownership of the raw connection, and the pgxlisten::Connection takes it
    // over; the pool no longer has a part in it.
    return pgxlisten::Connection(lease->Detach().release());
  };
}

std::jthread Start(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                   std::string channel, std::function<void(std::string_view payload)> handle,
                   std::vector<pgxlisten::Listener::Option> options) {
  auto log = program.Logger();
  // Told first, so a caller's own options come after it.
  options.insert(options.begin(), pgxlisten::WithOnError([log, name = gofmt::Quote(channel)](const global::Error& e) {
                   log->debug("[Listen] {}: {}", name, e.Message());
                 }));
  // The lambda watches the stop token passed in, not the jthread's own. Calling request_stop() on
  // the returned thread therefore does not end the listener, and destroying the thread blocks
  // until the passed token is stopped.
  return std::jthread([stop, log, pool = std::move(pool), channel = std::move(channel), handle = std::move(handle),
                       options = std::move(options)] {
    auto handler = [&](const pgxlisten::Notification& n) {
      // Caught for each notification, inside the listener's loop. The outer catch would log a
      // std::exception as well, but the task would then be over.
      try {
        handle(n.payload);
      } catch (const std::exception& e) {
        log->error("[Listen] {}: {}", gofmt::Quote(channel), e.what());
      } catch (...) {
        log->error("[Listen] {}: unknown exception", gofmt::Quote(channel));
      }
    };
    // An exception that leaves a thread's function calls std::terminate, so one thrown by the
    // listener itself is logged here and only this thread ends.
    try {
      auto listener = pgxlisten::Listener::New({channel}, handler, options);
      auto err = listener.RunFromPool(stop, DetachedFrom(pool));
      // A bare cancellation is the normal end after stop and is not worth a log line.
      if (!pgxlisten::IsBareCanceled(err)) log->debug("[Listen] Error: {}", err.Message());
    } catch (const std::exception& e) {
      log->error("[Listen] {}: {}", gofmt::Quote(channel), e.what());
    }
  });
}

std::jthread NotifDocumentFlow(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                               std::string databaseId, DocumentFlowHooks hooks,
                               std::vector<pgxlisten::Listener::Option> options) {
  DocumentFlow flow(program, std::move(databaseId), stop, std::move(hooks.taskMail));
  // An unset hook is left out, since calling an empty std::function throws.
  if (hooks.afterConnect) options.insert(options.begin(), pgxlisten::WithAfterConnect(std::move(hooks.afterConnect)));
  return Start(stop, program, std::move(pool), kDocumentFlow,
               [flow = std::move(flow)](std::string_view payload) { flow(payload); }, std::move(options));
}

std::function<void()> StartAll(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                               const std::string& databaseId, std::vector<pgxlisten::Listener::Option> options) {
  // Shared because std::function needs a copyable callable and a vector of jthread cannot be
  // copied; copies of the returned function refer to the same threads.
  auto tasks = std::make_shared<std::vector<std::jthread>>();
  tasks->push_back(NotifDocumentFlow(stop, program, pool, databaseId, TaskMailHooks(program, databaseId), options));
  tasks->push_back(NotifExchangeExternal(stop, program, pool, databaseId, options));
  tasks->push_back(NotifSchedulerChanges(stop, program, pool, databaseId, options));
  tasks->push_back(NotifExecProc(stop, program, pool, databaseId, options));
  tasks->push_back(NotifExecSaveParam(stop, program, pool, databaseId, options));
  tasks->push_back(NotifExecSaveParamService(stop, program, pool, databaseId, std::move(options)));
  return [tasks] {
    for (auto& t : *tasks) {
      // A thread already joined is skipped, so the function may be called again.
      if (t.joinable()) t.join();
    }
  };
}

}  // namespace tarvik::listens
