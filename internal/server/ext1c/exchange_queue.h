#pragma once
// The exchange with the 1C agents: a run lets the database prepare the queued objects, then
// hands every request it offers to the agent whose key the entry names and records the hand-off.
// One run at a time in the process (a flag over every database) and per database among the
// servers that share it (an advisory lock held by the run).

#include <memory>
#include <string>

#include "internal/server/common/program.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/models/ws_messages.h"
#include "pkg/global/error.h"
#include "pkg/logging/logging.h"

namespace tarvik::ext1c {

// The job "ExecExchangeQueue" (also run by the channel "notification_exchange_external").
void ExecExchangeQueue(const common::IProgram& prog, const std::string& payload, const std::string& databaseId);

// The process-wide running flag: set when clear and held until the result goes; when it is set
// already, "Not started - already running" at debug and null.
std::shared_ptr<void> ClaimExchangeRun(const logging::EntryBuilder& log);

// Preparation: each object "ext vns объекты для конвертации" offers (on c1) goes through
// pext.fill_obj_data4send (on c2); a failure marks its entry's error_exchange (on c3).
void convertPosts4VNS(dbpg::Conn& c1, dbpg::Conn& c2, dbpg::Conn& c3, const logging::EntryBuilder& log);

// Sending: each request "ext vns запросы для отправки" offers (on c1), completed, goes to its
// agent and its entry gets dt_send_prev (on c2); a send or update failure stops the rest. The
// number of rows offered (0 when the query failed).
int64_t sendPostsToAgent(const common::IProgram& prog, dbpg::Conn& c1, dbpg::Conn& c2, const logging::EntryBuilder& log);

// The message as JSON to every agent session of its key.
global::Status sendPostToAgent(const common::IProgram& prog, std::string_view databaseId,
                               const models::MessageAgent1C& msg);

// The stored request completed for sending: cmd "request", the key, params exactly url and
// id_seq, needCreate; with exchangeMode the headers exactly {"1C_OData-DataLoadMode": "true"}.
void CompleteRequest(models::MessageAgent1C& msg, const std::string& appKey, const std::string& targetUrl,
                     const std::string& idSeq, bool exchangeMode);

}  // namespace tarvik::ext1c
