#pragma once
// What the task of a mail about an object records once the sending is over: the object's mail
// flag (parameter 20012142) when the mail went out, and in every case a row of its mail history
// (table parameter 20012153) with the sending's error as comment. Failures are logged on the
// task's entry; nothing is undone.

#include <chrono>
#include <functional>
#include <string>

#include "internal/server/postman/pool.h"

namespace tarvik::api::postman {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Copies what it needs; clock empty: the system clock.
tarvik::postman::AfterSend ObjectMailRecord(std::string databaseId, std::string userId, tarvik::postman::MailData mail,
                                            Clock clock);

// The history's date and time cell: "YYYY-MM-DD HH:MM:SS" in the server's time zone.
std::string HistoryTime(std::chrono::system_clock::time_point t);

}  // namespace tarvik::api::postman
