#pragma once
// The activity journal of credentials and sessions, and the counters of failed attempts by which
// the database blocks a client address for a credential.

#include <string>

#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"

namespace tarvik::journal {

struct ActivityEntry {
  std::string Subject;      // the user's id once known, else the credential of the attempt
  std::string Action;       // "Аутентификация", "Деаутентификация", ...
  std::string Description;  // empty: "Успешно" or "Неудача" by Successful
  std::string IP;
  std::string Device;       // JSON text of the request's client info
  bool Successful = false;
  std::string Extra;        // JSON object text, or empty
  bool CountAttempt = false;  // a failed credential check to be counted
};

// Writes the entry on the caller's connection (after its transaction has ended) and counts the
// failed attempt when asked. Failures are dropped: the statement has journalled them already.
void Log(dbpg::Conn& conn, const ActivityEntry& entry);

inline constexpr std::string_view kBlockDbError = "Ошибка при работе с базой данных";

// No error when the address may go on with the credential; else the error to show the user.
global::Status CheckBlock(const std::string& ip, const std::string& credential, dbpg::Conn& conn);

}  // namespace tarvik::journal
