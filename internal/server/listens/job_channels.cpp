#include "internal/server/listens/job_channels.h"

#include <spdlog/spdlog.h>

#include "internal/server/dbpg/advisory_keys.h"
#include "internal/server/ext1c/exchange_queue.h"
#include "internal/server/jobs/housekeeping.h"
#include "internal/server/jobs/scheduler.h"
#include "internal/server/listens/channel_leader.h"
#include "internal/server/listens/listens.h"
#include "pkg/global/json.h"
#include "pkg/gofmt/gofmt.h"

namespace tarvik::listens {
namespace {

namespace json = boost::json;

using Handle = std::function<void(std::string_view payload)>;

// A listener whose handler acts only while this server leads the channel.
std::jthread StartLed(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                      std::string channel, dbpg::AdvisoryKey key, Handle handle,
                      std::vector<pgxlisten::Listener::Option> options) {
  auto leader = std::make_shared<ChannelLeader>(key);
  options.insert(options.begin(), pgxlisten::WithAfterConnect(
                                      [leader](std::stop_token, pg_conn* conn) { return leader->Connected(conn); }));
  return Start(stop, program, std::move(pool), std::move(channel),
               [leader, handle = std::move(handle)](std::string_view payload) {
                 if (leader->Lead()) handle(payload);
               },
               std::move(options));
}

global::Status ReadText(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = o.if_contains(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return global::Error("json: field \"" + std::string(key) + "\" is not a string");
  out = std::string(v->get_string());
  return {};
}

}  // namespace

global::Expected<NotifSchedulerMessage> DecodeNotifSchedulerMessage(std::string_view text) {
  auto v = global::ParseJson(text);
  if (!v) return v.error();
  NotifSchedulerMessage m;
  if (v->is_null()) return m;
  if (!v->is_object()) return global::Error("json: cannot unmarshal " + std::string(json::to_string(v->kind())) +
                                            " into NotifSchedulerMessage");
  const auto& o = v->get_object();
  for (auto [key, field] : {std::pair<std::string_view, std::string*>{"cmd", &m.Cmd}, {"name", &m.Name},
                            {"payload", &m.Payload}, {"cron", &m.Cron}}) {
    if (auto st = ReadText(o, key, *field); !st) return st.error();
  }
  if (const json::value* id = o.if_contains("id"); id && !id->is_null()) {
    if (id->is_int64())
      m.Id = id->get_int64();
    else if (id->is_uint64() && id->get_uint64() <= uint64_t(INT64_MAX))
      m.Id = int64_t(id->get_uint64());
    else
      return global::Error("json: field \"id\" is not a 64-bit integer");
  }
  return m;
}

void SchedulerChangeNotified(const common::IProgram& program, const std::string& databaseId, std::string_view payload) {
  auto log = program.Logger();
  auto m = DecodeNotifSchedulerMessage(payload);
  if (!m) return log->error("Error notification payload unmarshal: {}", m.error().Message());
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
  return StartLed(stop, program, std::move(pool), "notification_exchange_external", dbpg::kExchangeChannelKey,
                  [&program, databaseId](std::string_view payload) {
                    ext1c::ExecExchangeQueue(program, std::string(payload), databaseId);
                  },
                  std::move(options));
}

std::jthread NotifExecProc(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                           std::string databaseId, std::vector<pgxlisten::Listener::Option> options) {
  return StartLed(stop, program, std::move(pool), "exec_proc", dbpg::kExecProcChannelKey,
                  [&program, databaseId](std::string_view payload) {
                    jobs::ExecStoredProc(program, std::string(payload), databaseId);
                  },
                  std::move(options));
}

std::jthread NotifExecSaveParam(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                                std::string databaseId, std::vector<pgxlisten::Listener::Option> options) {
  return StartLed(stop, program, std::move(pool), "exec_saveparam", dbpg::kSaveParamChannelKey,
                  [&program, databaseId](std::string_view payload) { SaveParamNotified(program, databaseId, payload); },
                  std::move(options));
}

std::jthread NotifExecSaveParamService(std::stop_token stop, const common::IProgram& program,
                                       std::shared_ptr<dbpg::Pool> pool, std::string databaseId,
                                       std::vector<pgxlisten::Listener::Option> options) {
  return StartLed(stop, program, std::move(pool), "exec_saveparam_service", dbpg::kSaveParamServiceChannelKey,
                  [&program, databaseId](std::string_view payload) {
                    SaveParamServiceNotified(program, databaseId, payload);
                  },
                  std::move(options));
}

std::jthread NotifSchedulerChanges(std::stop_token stop, const common::IProgram& program, std::shared_ptr<dbpg::Pool> pool,
                                   std::string databaseId, std::vector<pgxlisten::Listener::Option> options) {
  return Start(stop, program, std::move(pool), "notification_scheduler_changes",
               [&program, databaseId](std::string_view payload) { SchedulerChangeNotified(program, databaseId, payload); },
               std::move(options));
}

}  // namespace tarvik::listens
