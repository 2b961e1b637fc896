#pragma once
// Where a lookup or predicate gets its connection: a database id, for a pooled connection of the
// call's own, or a Conn the caller holds, to run nested on it. Inside a handler that holds a
// lease, pass one of its Conns: the call then shares a held connection (the pool's rule for
// nested work) and never waits on the pool, which the handler's own lease may have exhausted.

#include <stop_token>
#include <string>
#include <string_view>

#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"

namespace tarvik::common {

class ConnSource {
public:
  ConnSource(std::string databaseId) : databaseId_(std::move(databaseId)) {}
  ConnSource(const char* databaseId) : databaseId_(databaseId) {}
  ConnSource(const dbpg::Conn& held) : held_(&held) {}

  // A Conn for one call, given back when dropped: nested on the held Conn (its buffer,
  // parameters and result stay as they are), or a new lease of the database's pool.
  global::Expected<dbpg::Conn> Take(std::stop_token stop = {}) const {
    if (held_) return held_->Nested();
    return dbpg::NewConnection(std::move(stop), databaseId_);
  }

  // The database the Conns come from.
  const std::string& DatabaseId() const { return held_ ? held_->DatabaseId : databaseId_; }

private:
  std::string databaseId_;
  const dbpg::Conn* held_ = nullptr;
};

}  // namespace tarvik::common
