#pragma once
// The mail of a "tasks.add" notification: its task groups mailed to the recipient's confirmed
// address when the recipient's e-mail notifications ask for a kind of group it holds, through
// the mail pool. Every failure ends the mail without a word (no mail, no log line); the
// websocket message goes out whatever happened.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/program.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/listens/document_flow.h"
#include "internal/server/models/email_notifications.h"
#include "internal/server/models/task_group.h"
#include "internal/server/postman/records.h"

namespace tarvik::listens {

// A group's title without mark-up: the warning icon becomes "↺", then the client's mark-up goes
// (global::StrStripBBCode).
std::string stripBBCode(std::string_view title);

// A confirmed, non-empty address and at least one kind of notification asked for.
bool WantsTaskMail(const models::EmailNotificationsSettings& s);

// The mail of the groups, from sender to the settings' address; none unless a group is of a
// kind the settings ask for (then every group is in it, in order).
std::optional<postman::MailData> TaskMailOf(const models::EmailNotificationsSettings& s, const std::string& sender,
                                            const std::vector<models::TaskGroup>& groups);

// The whole mail step on the notification's connection: the recipient's settings, the
// notification SMTP settings, the groups of data, then a mail task submitted to the program's
// mail pool (waiting while its queue is full).
void MailNewTasks(const common::IProgram& program, const std::string& databaseId, dbpg::Conn& conn,
                  const std::string& recipient, const std::optional<boost::json::value>& data);

// The hooks of one database's document-flow listener that mail new tasks: of the servers that
// share the database only the one that leads the channel (ChannelLeader on dbpg::kTaskMailKey,
// held on this listener's connection) mails, so each task is mailed once.
DocumentFlowHooks TaskMailHooks(const common::IProgram& program, std::string databaseId);

}  // namespace tarvik::listens
