/*
 * Turns one database notification into a websocket broadcast. The payload is decoded, replaced by
 * a message the database builds if it carries an IdVos, encoded for the web client and sent to one
 * user or to the whole database. Each notification opens its own connection, which the replacement
 * query and the mail hook share.
 */
#include "internal/server/listens/document_flow.h"

#include <spdlog/spdlog.h>

#include "internal/server/dbpg/named_sql.h"

namespace tarvik::listens {
namespace {

constexpr std::string_view kVosSql = "уведомление по ВОС";
constexpr std::string_view kTasksAdd = "tasks.add";

}  // namespace

DocumentFlow::DocumentFlow(const common::IProgram& program, std::string databaseId, std::stop_token stop,
                           TaskMail taskMail)
    : program_(program),
      log_(program.Logger()),
      databaseId_(std::move(databaseId)),
      stop_(std::move(stop)),
      taskMail_(std::move(taskMail)) {}

void DocumentFlow::operator()(std::string_view payload) const {
  auto message = DecodeNotifMessage(payload);
  if (!message) {
    log_->error("Error notification payload unmarshal: {}", message.error().Message());
    return;
  }
  auto conn = dbpg::NewConnection(stop_, databaseId_);
  if (!conn) {
    log_->error("{}", conn.error().Message());
    return;
  }
  // The recipient is the received one, whatever a message built by the database names.
  const std::string recipient = message->IdPers;
  if (!message->IdVos.empty()) {
    auto built = BuiltByDatabase(*conn, recipient, message->IdVos);
    if (!built) return;
    // From here on Cmd, Data and IdObj are those of the built message; only the recipient was
    // saved beforehand.
    message = std::move(*built);
  }
  auto text = WebsocketMessage(*message);
  if (!text) {
    log_->error("{}", text.error().Message());
    return;
  }
  // A recipient takes precedence over IdObj, which only lets a message without a recipient go to
  // everyone. With both empty, nothing is sent.
  if (!recipient.empty()) {
    // The hook may be empty, and calling an empty std::function would throw, hence the test.
    if (message->Cmd == kTasksAdd && taskMail_) taskMail_(*conn, recipient, message->Data);
    program_.BroadcastToUsers({databaseId_, recipient, "", ""}, std::move(*text));
  } else if (!message->IdObj.empty()) {
    common::UsersFilter everyone;
    everyone.DatabaseId = databaseId_;
    everyone.WholeDatabase = true;
    program_.BroadcastToUsers(everyone, std::move(*text));
  }
}

std::optional<NotifMessage> DocumentFlow::BuiltByDatabase(dbpg::Conn& conn, const std::string& recipient,
                                                          const std::string& idVos) const {
  dbpg::GetSql(conn, kVosSql);
  conn.SetParam("user_id", recipient);
  conn.SetParam("id_vos", idVos);
  if (auto st = conn.Exec(); !st) {
    log_->error("{}", st.error().Message());
    return std::nullopt;
  }
  // The cell is checked for an error before its text is decoded, so a failed read and a malformed
  // message end in the same log branch.
  auto cell = conn.Vl(1, 1);
  auto built = cell ? DecodeNotifMessage(conn.Vls(1, 1)) : global::Expected<NotifMessage>(cell.error());
  if (!built) {
    log_->error("Error notification payload unmarchal: {}", built.error().Message());
    return std::nullopt;
  }
  return std::move(*built);
}

}  // namespace tarvik::listens
