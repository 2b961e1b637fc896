/*
 * Makes one e-mail out of the task groups in a document-flow notification. TaskMailHooks builds
 * the two hooks of the listener around one shared ChannelLeader. On the leading server the mail
 * hook runs MailNewTasks, which loads the recipient's settings, lets WantsTaskMail and TaskMailOf
 * decide, and submits the finished mail to the mail pool.
 */
#include "internal/server/listens/task_mail.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/replace.hpp>

#include <memory>

#include "internal/server/listens/channel_leader.h"
#include "internal/server/postman/notification_settings.h"
#include "internal/server/postman/pool.h"
#include "pkg/global/text.h"
#include "pkg/global/uuid.h"

namespace tarvik::listens {
namespace {

constexpr std::string_view kWarningIcon = R"([icon class="fa-solid fa-triangle-exclamation"][/icon])";
constexpr std::string_view kWarningSign = "\u21BA";  // ↺
constexpr std::string_view kSubjectPrefix = "Tarvik ERP: ";
constexpr std::string_view kSubjectOfSeveral = "Tarvik ERP: Уведомление";

}  // namespace

std::string stripBBCode(std::string_view title) {
  std::string out(title);
  // Must come before the strip, which takes mark-up out and would leave no sign of the warning.
  // Only this exact tag text is replaced; an icon with another class is not.
  boost::algorithm::replace_all(out, kWarningIcon, kWarningSign);
  return global::StrStripBBCode(out);
}

bool WantsTaskMail(const models::EmailNotificationsSettings& s) {
  return !s.Email.empty() && s.Status == models::kEmailConfirmed && (s.Private || s.Public);
}

// The settings decide whether to mail, not which groups go in. With Private on, Public off and one
// private and two shared groups, personal is 1 and shared is 2, and all three are mailed; with the
// two shared groups alone there is no mail.
std::optional<postman::MailData> TaskMailOf(const models::EmailNotificationsSettings& s, const std::string& sender,
                                            const std::vector<models::TaskGroup>& groups) {
  std::vector<std::string> lines;
  size_t personal = 0;
  for (const auto& g : groups) {
    lines.push_back(stripBBCode(g.Title));
    lines.push_back(g.Text);
    if (g.Tasks) {
      for (const auto& t : *g.Tasks) lines.push_back(t.Text);
    }
    // An empty line ends each group: title, text and one task join to "title\ntext\ntask\n".
    lines.emplace_back();
    if (g.Private) ++personal;
  }
  const size_t shared = groups.size() - personal;
  if (!((s.Private && personal > 0) || (s.Public && shared > 0))) return std::nullopt;

  postman::MailData m;
  m.Id = global::NewUUID();
  m.Msg.From = sender;
  m.Msg.To = std::vector<std::string>{s.Email};
  // groups[0] exists here, since the test above passes only with at least one group.
  m.Msg.Subject = groups.size() == 1 ? std::string(kSubjectPrefix) + groups[0].Title : std::string(kSubjectOfSeveral);
  m.Msg.Body = boost::algorithm::join(lines, "\n");
  return m;
}

void MailNewTasks(const common::IProgram& program, const std::string& databaseId, dbpg::Conn& conn,
                  const std::string& recipient, const std::optional<boost::json::value>& data) {
  auto settings = postman::LoadEmailNotificationsSettings(conn, recipient);
  // Ends for a failed load, for a recipient without settings and for settings that want no mail,
  // before the SMTP settings are read or the groups decoded.
  if (!settings || !*settings || !WantsTaskMail(**settings)) return;
  auto smtp = postman::LoadNotificationSmtp(conn, program.Validate());
  if (!smtp.ok()) return;
  // Missing data is decoded as JSON null, and a result without groups becomes an empty list, for
  // which TaskMailOf gives no mail.
  auto groups = models::DecodeTaskGroups(data ? *data : boost::json::value(nullptr));
  if (!groups) return;
  auto mail = TaskMailOf(**settings, smtp.settings.UserName, groups->value_or(std::vector<models::TaskGroup>{}));
  if (!mail) return;
  postman::Pool* pool = program.MailPool();
  if (!pool) return;
  // Refused only while the server stops; the mail is then lost, as a failed one is.
  (void)pool->Submit(postman::MailTask(program, databaseId, std::move(smtp.settings), std::move(*mail)));
}

DocumentFlowHooks TaskMailHooks(const common::IProgram& program, std::string databaseId) {
  auto leader = std::make_shared<ChannelLeader>(dbpg::kTaskMailKey);
  DocumentFlowHooks hooks;
  hooks.afterConnect = [leader](std::stop_token, pg_conn* conn) { return leader->Connected(conn); };
  // Asks the same leader that afterConnect gave the connection to. program is held by reference
  // and must outlive the hooks.
  hooks.taskMail = [&program, leader, databaseId = std::move(databaseId)](
                       dbpg::Conn& conn, const std::string& recipient, const std::optional<boost::json::value>& data) {
    if (leader->Lead()) MailNewTasks(program, databaseId, conn, recipient, data);
  };
  return hooks;
}

}  // namespace tarvik::listens
