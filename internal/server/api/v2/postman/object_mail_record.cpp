/*
 * Builds the callback a mail task calls when its sending has ended, and writes the outcome to the
 * database. The callback sets up a HistoryRow first and then, if there was no error, saves the
 * flag; the row itself is written by the HistoryRow destructor, so it comes last. Each statement
 * goes through RunLogged, which opens a connection of its own, so one failing does not stop the
 * other.
 */
#include "internal/server/api/v2/postman/object_mail_record.h"

#include <ctime>

#include "internal/server/dbpg/conn.h"

namespace tarvik::api::postman {
namespace {

using tarvik::postman::MailData;

constexpr std::string_view kMailFlag = "20012142";

constexpr std::string_view kFlagSql =
    "select pparam.save(jsonb_build_object('id_obj', :id_obj, 'id_param', :id_param, 'value', true, 'userId', "
    ":id_user), 'doNotCheck')";

// One row of seven cells keyed by their column parameters; every value is bound, and the JSON is
// made by the database, so no value is ever pasted into JSON text.
constexpr std::string_view kHistorySql =
    "select pparam.table_add_rows_jsonb(:id_obj::uuid, 20012153, jsonb_build_array("
    "jsonb_build_object('20012154', :datetime), "
    "jsonb_build_object('20012155', pobj.get_name(:user_id::uuid)), "
    "jsonb_build_object('20012156', :msgfrom), "
    "jsonb_build_object('20012157', :msgreplyto), "
    "jsonb_build_object('20012158', :msgto), "
    "jsonb_build_object('20012159', :file), "
    "jsonb_build_object('20012160', :comment)), :user_id::uuid)";

// The items a and b give a[br]b, and an empty list gives an empty text. The separator depends on
// whether there is text so far, so empty items at the front add none.
std::string JoinBr(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += "[br]";
    out += s;
  }
  return out;
}

// Runs one statement on a connection of its own; a failure is logged on the entry.
void RunLogged(const logging::EntryBuilder& entry, const std::string& databaseId, std::string_view sql,
               std::vector<std::pair<std::string, dbpg::Param>> params) {
  auto conn = dbpg::NewConnection({}, databaseId);
  if (!conn) {
    entry.Error(conn.error().Message());
    return;
  }
  conn->Add(sql);
  for (auto& [name, value] : params) conn->SetParam(name, std::move(value));
  if (auto st = conn->Exec(); !st) entry.Error(st.error().Message());
}

// Writes the history row when it leaves scope, so a failing flag step cannot skip it.
class HistoryRow {
public:
  HistoryRow(const logging::EntryBuilder& entry, const std::string& databaseId, const std::string& userId,
             const MailData& mail, const Clock& clock, std::string comment)
      : entry_(entry), databaseId_(databaseId), userId_(userId), mail_(mail), clock_(clock), comment_(std::move(comment)) {}
  // A copy would write the row a second time from its own destructor.
  HistoryRow(const HistoryRow&) = delete;
  HistoryRow& operator=(const HistoryRow&) = delete;
  ~HistoryRow() {
    // An exception leaving a destructor ends the program through std::terminate, so it is caught
    // and logged here.
    try {
      Write();
    } catch (const std::exception& e) {
      entry_.Error(e.what());
    }
  }

private:
  // The time is taken here, when the row is written, and from the clock if one is set. A mail
  // without To gets an empty text in that cell.
  void Write() const {
    const auto& m = mail_.Msg;
    RunLogged(entry_, databaseId_, kHistorySql,
              {{"id_obj", mail_.IdObj},
               {"datetime", HistoryTime(clock_ ? clock_() : std::chrono::system_clock::now())},
               {"msgfrom", m.From},
               {"msgreplyto", JoinBr(m.ReplyTo)},
               {"msgto", JoinBr(m.To.value_or(std::vector<std::string>{}))},
               {"file", JoinBr(m.Files)},
               {"comment", comment_},
               {"user_id", userId_}});
  }

  // These refer to the callback's captures and arguments, so a HistoryRow must not outlive the
  // call that made it. The comment is built as a temporary in that call and is therefore kept by
  // value.
  const logging::EntryBuilder& entry_;
  const std::string& databaseId_;
  const std::string& userId_;
  const MailData& mail_;
  const Clock& clock_;
  std::string comment_;
};

}  // namespace

std::string HistoryTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  // The format gives 19 characters for a four digit year, 20 with the terminator.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

tarvik::postman::AfterSend ObjectMailRecord(std::string databaseId, std::string userId, MailData mail, Clock clock) {
  return [databaseId = std::move(databaseId), userId = std::move(userId), mail = std::move(mail),
          clock = std::move(clock)](const logging::EntryBuilder& entry, const std::optional<global::Error>& error) {
    if (mail.IdObj.empty()) return;  // nothing to record it on
    HistoryRow history(entry, databaseId, userId, mail, clock, error ? error->Message() : std::string());
    // Leaving here still writes the row, with the error as comment; the flag is left alone.
    if (error) return;
    RunLogged(entry, databaseId, kFlagSql,
              {{"id_obj", mail.IdObj}, {"id_param", std::string(kMailFlag)}, {"id_user", userId}});
  };
}

}  // namespace tarvik::api::postman
