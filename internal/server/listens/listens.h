#pragma once
// The database's notification channels: one listener task per channel and database, each on a
// connection of its own taken out of the database's pool, handling one notification at a time.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/server/common/program.h"
#include "internal/server/dbpg/pool.h"
#include "internal/server/listens/document_flow.h"
#include "pkg/pgxlisten/listener.h"

namespace tarvik::listens {

// Connections for a listener: acquired from the pool as any task's (waiting as the pool waits)
// and then taken out of it for good, so they do not count against its limit.
pgxlisten::Connect DetachedFrom(std::shared_ptr<dbpg::Pool> pool);

// Starts one listener task on one channel of the database and returns at once. A failed cycle is
// logged at debug level and retried after the pause; a handler's exception is logged and the
// next notification handled. The task ends with stop.
std::jthread Start(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                   std::string channel, std::function<void(std::string_view payload)> handle,
                   std::vector<pgxlisten::Listener::Option> options = {});

// "notification_document_flow": document-flow messages to the web-client sessions. The options
// apply after the hooks' afterConnect.
std::jthread NotifDocumentFlow(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                               std::string databaseId, DocumentFlowHooks hooks = {},
                               std::vector<pgxlisten::Listener::Option> options = {});

// Every listener of the database, in their fixed order, the new tasks of the document flow
// mailed (task_mail.h); options apply to each (tests: the pause). The function returned waits
// for them to end; call it after stop has been requested.
std::function<void()> StartAll(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                               const std::string& databaseId, std::vector<pgxlisten::Listener::Option> options = {});

}  // namespace tarvik::listens
