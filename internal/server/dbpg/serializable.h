#pragma once
// Serializable transactions that start over when the database reports a serialization failure
// (SQLSTATE 40001): two transactions that touch the same rows at once are not an error of
// either, and one more run of the loser succeeds.

#include <functional>
#include <optional>

#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"

namespace tarvik::dbpg {

// Runs of one transaction in all: a few, since each failure means another transaction has just
// committed, so the next run sees its rows.
inline constexpr int kSerializableAttempts = 5;

enum class TxStep { Begin, Body, Commit };

struct TxFailure {
  TxStep step;
  global::Error error;
};

bool IsSerializationFailure(const global::Error& e);

// Begins a serializable transaction on conn, runs body and commits. When begin, body or commit
// fails with a serialization failure the transaction is rolled back and run again, up to
// attempts runs. Returns nothing once committed; otherwise the last failure, with the
// transaction rolled back. body may run more than once, so whatever it reports it sets anew.
std::optional<TxFailure> RunSerializable(Conn& conn, const std::function<global::Status()>& body,
                                         int attempts = kSerializableAttempts);

}  // namespace tarvik::dbpg
