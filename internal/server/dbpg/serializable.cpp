/*
 * Runs a caller's work as begin, body and commit on one connection, and starts all three over
 * while the failure is a serialization one and runs remain.
 */
#include "internal/server/dbpg/serializable.h"

namespace tarvik::dbpg {

bool IsSerializationFailure(const global::Error& e) {
  const global::DbError* db = e.Db();
  return db && db->sqlstate == "40001";
}

std::optional<TxFailure> RunSerializable(Conn& conn, const std::function<global::Status()>& body, int attempts) {
  std::optional<TxFailure> failed;
  // The second test gives an attempts of 0 or less one run, so failed is set whenever the loop
  // ends.
  for (int run = 0; run < attempts || run == 0; ++run) {
    if (auto st = conn.BeginTrans(); !st) {
      failed = TxFailure{TxStep::Begin, st.error()};
    } else if (auto st = body(); !st) {
      failed = TxFailure{TxStep::Body, st.error()};
    } else if (auto st = conn.CommitTrans(); !st) {
      failed = TxFailure{TxStep::Commit, st.error()};
    } else {
      return std::nullopt;
    }
    // A failed begin may leave no transaction open. The rollback's own error is dropped so that
    // failed keeps the cause.
    if (conn.InTransaction()) (void)conn.RollbackTrans();
    if (!IsSerializationFailure(failed->error)) break;
  }
  return failed;
}

}  // namespace tarvik::dbpg
