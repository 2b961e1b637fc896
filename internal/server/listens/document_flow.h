#pragma once
// The handler of "notification_document_flow": the database announces a document-flow event for
// one user or for every user of the database, and the message goes to their web-client sessions.

#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/server/common/program.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/listens/notif_message.h"
#include "pkg/pgxlisten/listener.h"

namespace tarvik::listens {

// The mail of a "tasks.add" to its recipient, on the notification's connection; it ends its own
// failures, and the websocket message goes out whatever it did.
using TaskMail = std::function<void(dbpg::Conn& conn, const std::string& recipient,
                                    const std::optional<boost::json::value>& data)>;

// What the document-flow listener takes beyond its defaults.
struct DocumentFlowHooks {
  pgxlisten::AfterConnect afterConnect;  // once per listening connection, after its LISTEN
  TaskMail taskMail;
};

class DocumentFlow {
public:
  // stop cancels the connection wait and the statements of a notification being handled.
  DocumentFlow(const common::IProgram& program, std::string databaseId, std::stop_token stop, TaskMail taskMail = {});

  // One notification: each failure is logged at error level and ends it, nothing sent.
  void operator()(std::string_view payload) const;

private:
  // The message "уведомление по ВОС" builds for the recipient in place of the received one.
  std::optional<NotifMessage> BuiltByDatabase(dbpg::Conn& conn, const std::string& recipient,
                                              const std::string& idVos) const;

  const common::IProgram& program_;
  std::shared_ptr<spdlog::logger> log_;
  std::string databaseId_;
  std::stop_token stop_;
  TaskMail taskMail_;
};

}  // namespace tarvik::listens
