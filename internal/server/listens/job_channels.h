#pragma once
// The channels on which the database starts work in the server: the exchange queue, a stored
// procedure, a document or service value to save, and changes of its periodic jobs. Of the
// servers that share the database, the first four act on one only: the one whose listening
// connection holds the channel's advisory lock (ChannelLeader); every server applies the
// scheduler changes to its own scheduler.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/server/common/program.h"
#include "internal/server/dbpg/pool.h"
#include "pkg/global/error.h"
#include "pkg/pgxlisten/listener.h"

namespace tarvik::listens {

// "notification_exchange_external": runs the exchange queue with the payload.
std::jthread NotifExchangeExternal(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                                   std::string databaseId, std::vector<pgxlisten::Listener::Option> options = {});
// "exec_proc": runs the job ExecStoredProc with the payload.
std::jthread NotifExecProc(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                           std::string databaseId, std::vector<pgxlisten::Listener::Option> options = {});
// "exec_saveparam": a document value (SaveParam), under the parameter's lock when its
// configuration asks for one; "doc SaveParametr".
std::jthread NotifExecSaveParam(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                                std::string databaseId, std::vector<pgxlisten::Listener::Option> options = {});
// "exec_saveparam_service": a service value (SaveParamStruct), likewise; pserv.save.
std::jthread NotifExecSaveParamService(std::stop_token stop, const common::IProgram& program,
                                       std::shared_ptr<dbpg::Pool> pool, std::string databaseId,
                                       std::vector<pgxlisten::Listener::Option> options = {});
// "notification_scheduler_changes": attaches or detaches a periodic job of the database's
// scheduler.
std::jthread NotifSchedulerChanges(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                                   std::string databaseId, std::vector<pgxlisten::Listener::Option> options = {});

// The payload of "notification_scheduler_changes"; name, payload and cron left out when empty.
struct NotifSchedulerMessage {
  std::string Cmd;
  int64_t Id = 0;
  std::string Name;
  std::string Payload;
  std::string Cron;
};
global::Expected<NotifSchedulerMessage> DecodeNotifSchedulerMessage(std::string_view text);

// The handlers, each for one notification of its channel on the listener's database.
void SaveParamNotified(const common::IProgram& program, const std::string& databaseId, std::string_view payload);
void SaveParamServiceNotified(const common::IProgram& program, const std::string& databaseId, std::string_view payload);
void SchedulerChangeNotified(const common::IProgram& program, const std::string& databaseId, std::string_view payload);

}  // namespace tarvik::listens
