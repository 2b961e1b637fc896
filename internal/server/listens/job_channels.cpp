/*
 * Turns notifications from the database into work in this server, with one listener thread per
 * channel. Four of the starters go through StartLed, which pairs the listener with a
 * ChannelLeader: the leader is told of a new connection and is asked again before each payload is
 * handled. The scheduler channel uses plain Start and hands its payload to
 * SchedulerChangeNotified, which decodes it and changes the scheduler of that database. The
 * handlers keep program by reference, so it must outlive the returned threads.
 */
#include "internal/server/listens/job_channels.h"

#include <spdlog/spdlog.h>

#include "internal/server/dbpg/advisory_keys.h"
#include "internal/server/ext1c/exchange_queue.h"
#include "internal/server/jobs/housekeeping.h"
#include "internal/server/jobs/scheduler.h"
#include "internal/server/listens/channel_leader.h"
#include "internal/server/listens/listens.h"
#include "internal/server/models/json_decode.h"
#include "pkg/gofmt/gofmt.h"

namespace tarvik::listens {
namespace {

using Handle = std::function<void(std::string_view payload)>;

// A listener whose handler acts only while this server leads the channel.
std::jthread StartLed(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                      std::string channel, dbpg::AdvisoryKey key, Handle handle,
                      std::vector<pgxlisten::Listener::Option> options) {
  // Shared because two callbacks need the same leader: the connect hook gives it the connection,
  // and the notification handler asks it whether to act. Both outlive this call.
  auto leader = std::make_shared<ChannelLeader>(key);
  // Placed ahead of the caller's own options. Start later inserts its error hook before this one.
  options.insert(options.begin(), pgxlisten::WithAfterConnect(
                                      [leader](std::stop_token, pg_conn* conn) { return leader->Connected(conn); }));
  return Start(stop, program, std::move(pool), std::move(channel),
               [leader, handle = std::move(handle)](std::string_view payload) {
                 // When Lead() says no, the payload is dropped, not kept for later: PostgreSQL
                 // delivers a notification to every listening session, so the leading server has
                 // received it too.
                 if (leader->Lead()) handle(payload);
               },
               std::move(options));
}

}  // namespace

// The first field that fails to read ends the decoding with its error, and the partly filled
// message is discarded. Cmd is taken as it comes; which commands exist is decided in
// SchedulerChangeNotified.
global::Expected<NotifSchedulerMessage> DecodeNotifSchedulerMessage(std::string_view text) {
  auto o = models::ParseObject(text, "NotifSchedulerMessage");
  if (!o) return o.error();
  NotifSchedulerMessage m;
  if (auto st = models::ReadInt64(*o, "NotifSchedulerMessage", "id", m.Id); !st) return st.error();
  if (auto st = models::ReadTexts(*o, "NotifSchedulerMessage",
                                  {{"cmd", &m.Cmd}, {"name", &m.Name}, {"payload", &m.Payload}, {"cron", &m.Cron}});
      !st)
    return st.error();
  return m;
}

// Runs on the listener's thread and answers nothing to the database, so a failure shows only in
// the log. A Cmd other than "add" or "remove" does nothing and is not logged. For example,
// {"cmd":"remove","id":7} detaches job 7 and needs neither name nor cron.
void SchedulerChangeNotified(const common::IProgram& program, const std::string& databaseId, std::string_view payload) {
  auto log = program.Logger();
  auto m = DecodeNotifSchedulerMessage(payload);
  if (!m) return log->error("Error notification payload unmarshal: {}", m.error().Message());
  // Looked up for each notification, not once when listening starts, so the handler holds no
  // scheduler between messages.
  auto scheduler = program.Schedulers().Get(databaseId);
  if (!scheduler) return log->error("Не найден планировщик заданий для базы {}", gofmt::Quote(databaseId));
  if (m->Cmd == "add") {
    if (auto st = scheduler->AttachPeriodicJob(m->Id, m->Name, m->Payload, m->Cron); !st)
      log->error("Возникла ошибка при добавлении задания для планировщика: {}", st.error().Message());
  } else if (m->Cmd == "remove") {
    scheduler->DeattachPeriodicJob(m->Id);
  }
}

std::jthread NotifExchangeExternal(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                                   std::string databaseId, std::vector<pgxlisten::Listener::Option> options) {
  // databaseId is captured by value because the handler runs long after this call has returned.
  return StartLed(stop, program, std::move(pool), "notification_exchange_external", dbpg::kExchangeChannelKey,
                  [&program, databaseId](std::string_view payload) {
                    ext1c::ExecExchangeQueue(program, std::string(payload), databaseId);
                  },
                  std::move(options));
}

std::jthread NotifExecProc(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                           std::string databaseId, std::vector<pgxlisten::Listener::Option> options) {
  // Each led channel has its own advisory key, so leadership is settled per channel: one server
  // may lead "exec_proc" while another leads the exchange queue.
  return StartLed(stop, program, std::move(pool), "exec_proc", dbpg::kExecProcChannelKey,
                  [&program, databaseId](std::string_view payload) {
                    jobs::ExecStoredProc(program, std::string(payload), databaseId);
                  },
                  std::move(options));
}

std::jthread NotifExecSaveParam(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                                std::string databaseId, std::vector<pgxlisten::Listener::Option> options) {
  // The save opens a connection of its own and leaves the listening one alone, whose session holds
  // the leadership lock.
  return StartLed(stop, program, std::move(pool), "exec_saveparam", dbpg::kSaveParamChannelKey,
                  [&program, databaseId](std::string_view payload) { SaveParamNotified(program, databaseId, payload); },
                  std::move(options));
}

std::jthread NotifExecSaveParamService(std::stop_token stop, const common::IProgram& program,
                                       std::shared_ptr<dbpg::Pool> pool, std::string databaseId,
                                       std::vector<pgxlisten::Listener::Option> options) {
  // Document and service values have separate channels and threads, so a slow save of one kind
  // does not make notifications of the other queue behind it.
  return StartLed(stop, program, std::move(pool), "exec_saveparam_service", dbpg::kSaveParamServiceChannelKey,
                  [&program, databaseId](std::string_view payload) {
                    SaveParamServiceNotified(program, databaseId, payload);
                  },
                  std::move(options));
}

std::jthread NotifSchedulerChanges(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                                   std::string databaseId, std::vector<pgxlisten::Listener::Option> options) {
  // No leader here: a server that skipped a change would go on with an outdated set of periodic
  // jobs.
  return Start(stop, program, std::move(pool), "notification_scheduler_changes",
               [&program, databaseId](std::string_view payload) { SchedulerChangeNotified(program, databaseId, payload); },
               std::move(options));
}

}  // namespace tarvik::listens
