/*
 * Runs a pair of named SQL texts, lock and unlock, around the work of a handler. Take runs the
 * first and sets armed_; the destructor calls Release, which runs the second, only while armed_ is
 * set. Both texts get the same params_, and conn_ is a reference, so the connection must outlive
 * this object.
 */
#include "internal/server/doc/param_lock.h"

#include "internal/server/common/named_query.h"
#include "internal/server/doc/resave.h"
#include "internal/server/response/response.h"

namespace tarvik::doc {
namespace {

constexpr std::string_view kParamFailed = "Ошибка при изменении параметра";

}  // namespace

ParamLock::ParamLock(dbpg::Conn& conn, std::string databaseId, LockTexts texts, dbpg::ParamMap params,
                     std::string owner, std::string prmtId, const logging::Logger& log)
    : conn_(conn), databaseId_(std::move(databaseId)), texts_(texts), params_(std::move(params)),
      owner_(std::move(owner)), prmtId_(std::move(prmtId)), log_(log) {}

ParamLock::~ParamLock() {
  if (armed_) Release();
}

bool ParamLock::Take(httpserver::Context& c) {
  // Set before the attempt, so the destructor runs the unlock text even when Take returns false.
  if (texts_.releaseAfterRefusal) armed_ = true;
  auto st = common::RunNamed(conn_, texts_.lock, params_, dbpg::QueryType::Detect);
  if (!st) {
    if (const std::string* held = UserMessage(st.error()))
      response::Warning(c, *held);
    else
      response::Error(c, kParamFailed, {response::WithErrors({st.error()})});
    return false;
  }
  armed_ = true;
  return true;
}

void ParamLock::Release() {
  auto st = common::RunNamed(conn_, texts_.unlock, params_, dbpg::QueryType::Detect);
  if (!st && !st.error().Db()) {
    // No answer from the database at all: the connection broke; a fresh one, waited for no
    // longer than the pool waits.
    if (auto fresh = dbpg::NewConnection({}, databaseId_); fresh)
      st = common::RunNamed(*fresh, texts_.unlock, params_, dbpg::QueryType::Detect);
    else
      st = fresh.error();
  }
  // A destructor has no caller to tell, so the log gets the last outcome: after a failed
  // reconnect, that error and not the first one.
  if (!st)
    log_.With("category", std::string(texts_.category))
        .With("id", owner_)
        .Error("не удалось снять блокировку параметра " + prmtId_ + ": " + st.error().Message());
}

}  // namespace tarvik::doc
