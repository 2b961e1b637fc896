#pragma once
// The database's lock on a parameter while a value of it is saved (documents: "param_lock" and
// "param_unlock"; service forms: "param_lock_service" and "param_unlock_service"). Released when
// the owner goes, whatever way the handler ends, after the answer: on the handler's own main
// connection, which it holds for its whole run, so a pool without a free connection cannot leave
// the parameter locked for everyone; on a fresh one only when that connection itself broke. A
// failed release is logged.

#include <string>
#include <string_view>

#include "internal/server/dbpg/conn.h"
#include "pkg/httpserver/context.h"
#include "pkg/logging/logging.h"

namespace tarvik::doc {

struct LockTexts {
  std::string_view lock;
  std::string_view unlock;
  std::string_view category;  // the log's category
  // The release runs also after a refused or failed attempt (service forms register it first).
  bool releaseAfterRefusal = false;
};

class ParamLock {
public:
  // params are what both texts are given; owner (the document or service id) and prmtId name
  // the lock in the log.
  ParamLock(dbpg::Conn& conn, std::string databaseId, LockTexts texts, dbpg::ParamMap params, std::string owner,
            std::string prmtId, const logging::Logger& log);
  ~ParamLock();
  ParamLock(const ParamLock&) = delete;
  ParamLock& operator=(const ParamLock&) = delete;

  // Takes the lock; answers a refusal (the database's message for the user, as a warning
  // without result) or a failure (4000 "Ошибка при изменении параметра") and returns false.
  bool Take(httpserver::Context& c);

private:
  void Release();

  dbpg::Conn& conn_;
  std::string databaseId_;
  LockTexts texts_;
  dbpg::ParamMap params_;
  std::string owner_;
  std::string prmtId_;
  const logging::Logger& log_;
  bool armed_ = false;
};

}  // namespace tarvik::doc
