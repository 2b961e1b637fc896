/*
 * Runs one pass over the queue of requests meant for 1C agents. ExecExchangeQueue passes
 * jobs::RunJob the process-wide claim and a body that opens three connections, takes the database
 * lock on the first, then calls convertPosts4VNS and sendPostsToAgent in that order, so the
 * sending query runs after the preparation. The first connection carries the lock and both listing
 * queries, and the statements for single rows go through the other two, which keeps the listed
 * rows readable during the loops.
 */
#include "internal/server/ext1c/exchange_queue.h"

#include <mutex>
#include <shared_mutex>

#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/advisory_keys.h"
#include "internal/server/ext1c/agents.h"
#include "internal/server/jobs/job.h"
#include "pkg/global/json.h"

namespace tarvik::ext1c {
namespace {

// Pasted into the text of an update as a quoted SQL literal, so it must not contain an apostrophe.
constexpr std::string_view kPrepareError = "Ошибка подготовки к отпаравке во внешнюю систему";

// Guards running; the claim and the release both take it exclusively.
std::shared_mutex flagMu;
bool running = false;

// The token of a claimed run. Its destructor clears the flag unconditionally, so one may be
// created only after running was set by the same claim; a stray instance would let a second run
// start beside the first.
struct FlagRelease {
  ~FlagRelease() {
    std::unique_lock lock(flagMu);
    running = false;
  }
};

// The run's hold on the database: pg_try_advisory_lock on the run's first connection, given up
// at the end; a connection whose unlock fails is closed, so the lock goes with its session.
class RunLock {
public:
  explicit RunLock(dbpg::Conn& c) : c_(c) {}
  ~RunLock() {
    // A run that was refused the lock has nothing to give up.
    if (!held_) return;
    c_.Add("select pg_advisory_unlock(" + Key() + ")");
    // pg_advisory_unlock answers false when the session does not hold the lock, which is treated
    // like a failed statement.
    if (auto st = c_.Exec(dbpg::QueryType::Select); !st || !c_.Vlb(1, 1)) c_.Discard();
  }
  global::Expected<bool> Take() {
    c_.Add("select pg_try_advisory_lock(" + Key() + ")");
    if (auto st = c_.Exec(dbpg::QueryType::Select); !st) return st.error();
    // The try form returns at once, so a lock held elsewhere gives false here and the run ends
    // instead of waiting.
    held_ = c_.Vlb(1, 1);
    return held_;
  }

private:
  // The two-number form of the lock key: space 7 and use 2 would give "7, 2". Taking and releasing
  // must name the same pair, so both build it here.
  static std::string Key() {
    return std::to_string(dbpg::kExchangeRunKey.space) + ", " + std::to_string(dbpg::kExchangeRunKey.use);
  }
  dbpg::Conn& c_;
  bool held_ = false;
};

}  // namespace

std::shared_ptr<void> ClaimExchangeRun(const logging::EntryBuilder& log) {
  // The test and the setting share one lock, otherwise two callers could both see the flag clear.
  std::unique_lock lock(flagMu);
  if (running) {
    log.Debug("Not started - already running");
    return nullptr;
  }
  running = true;
  // The shared_ptr<void> still remembers how to destroy a FlagRelease, so the flag is cleared when
  // the last copy goes.
  return std::make_shared<FlagRelease>();
}

void ExecExchangeQueue(const common::IProgram& prog, const std::string& payload, const std::string& databaseId) {
  jobs::RunJob(prog, databaseId, {"ExecExchangeQueue", true, ClaimExchangeRun}, payload,
               [&](const logging::EntryBuilder& log) {
                 auto conns = dbpg::NewConnections({}, databaseId, 3);
                 if (!conns) return jobs::LogConnectError(log, conns.error());
                 auto& c1 = (*conns)[0];
                 // Declared after the connections and so destroyed before them: the unlock still
                 // has a live c1.
                 RunLock lock(c1);
                 auto got = lock.Take();
                 if (!got) return log.Error(got.error().Message());
                 if (!*got) return log.Debug("Not started - already running");
                 convertPosts4VNS(c1, (*conns)[1], (*conns)[2], log);
                 sendPostsToAgent(prog, c1, (*conns)[1], log);
               });
}

void convertPosts4VNS(dbpg::Conn& c1, dbpg::Conn& c2, dbpg::Conn& c3, const logging::EntryBuilder& log) {
  if (auto st = common::RunNamed(c1, "ext vns объекты для конвертации", {}, dbpg::QueryType::Select); !st)
    return log.Error("Get objects for send " + st.error().Message());
  for (int64_t i = 1; i <= c1.Count; ++i) {
    const std::string idSeq = c1.Vls(int(i), "id_seq");
    c2.Add("select pext.fill_obj_data4send(:id_seq, array[]::bigint[])");
    c2.SetParam("id_seq", idSeq);
    // One object's failure does not end the loop; the next is tried after the entry is marked.
    if (auto st = c2.Exec(dbpg::QueryType::Select); st) continue;
    log.Error("Function serialize to json of external system " + c2.Err->Message());
    c2.Add("");
    // c2 serves the next object too, so the error is dropped once its text has been logged.
    c2.Err.reset();
    c3.Add("update vns_send_queue vsq set error_exchange = '" + std::string(kPrepareError) +
           "' where vsq.id_seq = :id_seq");
    c3.SetParam("id_seq", idSeq);
    if (auto st = c3.Exec(dbpg::QueryType::Update); !st) log.Error("Save error " + st.error().Message());
  }
}

void CompleteRequest(models::MessageAgent1C& msg, const std::string& appKey, const std::string& targetUrl,
                     const std::string& idSeq, bool exchangeMode) {
  msg.Head.Cmd = "request";
  msg.Head.Key = appKey;
  msg.Params = {{"url", targetUrl}, {"id_seq", idSeq}};
  msg.NeedCreate = true;
  // Without exchangeMode the headers stored with the message stay as they are, whereas its params
  // are replaced in either case.
  if (exchangeMode) msg.Headers = {{"1C_OData-DataLoadMode", "true"}};
}

int64_t sendPostsToAgent(const common::IProgram& prog, dbpg::Conn& c1, dbpg::Conn& c2, const logging::EntryBuilder& log) {
  if (auto st = common::RunNamed(c1, "ext vns запросы для отправки", {}, dbpg::QueryType::Select); !st) {
    log.Error("Get json for send " + st.error().Message());
    return 0;
  }
  // The result counts the rows offered, not those sent: if the third of five fails to send, the
  // first two are stamped, the last three are not, and 5 is returned.
  const int64_t rows = c1.Count;
  for (int64_t i = 1; i <= rows; ++i) {
    const int row = int(i);
    const std::string text = c1.Vls(row, "msg");
    const std::string idSeq = c1.Vls(row, "id_seq");
    auto msg = models::DecodeMessageAgent1C(text);
    if (!msg) {
      log.Error("Error exchange payload unmarchal: " + msg.error().Message());
      log.Debug("msg for send json: " + text);
      // An undecodable message concerns its own entry alone, so it is skipped without a stamp and
      // the rest go on.
      continue;
    }
    CompleteRequest(*msg, c1.Vls(row, "appkey"), c1.Vls(row, "target_url"), idSeq, c1.Vlb(row, "exchangeMode"));
    if (auto st = sendPostToAgent(prog, c1.DatabaseId, *msg); !st) {
      log.Error(st.error().Message());
      break;
    }
    // Stamped only after the hand-off succeeded, so an entry whose send failed keeps its former
    // dt_send_prev.
    c2.Add("update vns_send_queue vsq set dt_send_prev = current_timestamp where vsq.id_seq = :id_seq ");
    c2.SetParam("id_seq", idSeq);
    if (auto st = c2.Exec(dbpg::QueryType::Update); !st) {
      log.Error(st.error().Message());
      break;
    }
  }
  return rows;
}

global::Status sendPostToAgent(const common::IProgram& prog, std::string_view databaseId,
                               const models::MessageAgent1C& msg) {
  auto text = global::ToJson(models::ToJsonValue(msg));
  if (!text) return text.error();
  // The agent is chosen by Head.Key, so the key must be filled in before, as CompleteRequest does.
  return SendToAgent(prog, databaseId, msg.Head.Key, *text);
}

}  // namespace tarvik::ext1c
