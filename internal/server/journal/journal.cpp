/*
 * Writes activity entries and keeps the failed attempts of an address and credential. Log inserts
 * the entry and, when asked, raises the counter; CheckBlock reads the same table to refuse a
 * blocked pair and clears its ended rows. Both use the caller's connection and the database's own
 * clock, so servers with differing clocks agree on when a block ends.
 */
#include "internal/server/journal/journal.h"

#include "pkg/global/text.h"

namespace tarvik::journal {
namespace {

// nullif comes before each cast because an empty text is not a valid uuid, inet or jsonb and would
// fail the whole insert; empty values are stored as null.
constexpr std::string_view kInsertEntry =
    "insert into pjournal.user_activity_history "
    "(id_pers, credential, action, description, ip_address, device, successful, extra) "
    "values (nullif(:id_pers, '')::uuid, nullif(:credential, ''), :action, :description, nullif(:ip, '')::inet, "
    "nullif(:device, '')::jsonb, :successful, nullif(:extra, '')::jsonb) returning id";

// One statement, so two failures of one pair at the same moment are both counted. Addresses
// strictly inside a trusted network (while the trusting class has a live object) keep their count.
constexpr std::string_view kCountAttempt =
    "with trusted as ("
    " select coalesce(inet_merge(r.discription::inet, r.discript2::inet), r.discription::inet) net"
    " from orc r"
    " where r.id_prmt = 20003491 and r.bool1"
    " and exists (select 1 from o where o.id_cls = 15001180 and o.act <> 2))"
    " insert into pjournal.ip_blocklist as b (ip_address, cnt_attempt, block, dt_mark_end, credential)"
    " values (:ip::inet, 1, false, now() + (select c.cnt_attempt_save_interval from pjournal.ip_block_config c limit 1),"
    " :credential)"
    " on conflict on constraint ip_blocklist_un do update"
    " set cnt_attempt = case when b.dt_mark_end > now() then b.cnt_attempt + 1 else 1 end,"
    " dt_mark_end = excluded.dt_mark_end"
    " where not b.block and not exists (select 1 from trusted t where b.ip_address << t.net)";

// The database formats the remaining time for the user, for example "14 минут 30 секунд" for a
// block ending in 14:30.
constexpr std::string_view kBlockedFor =
    "select to_char(b.dt_mark_end - now(), 'MI минут SS секунд') as remaining from pjournal.ip_blocklist b"
    " where b.ip_address = :ip::inet and b.credential = :credential and b.block and b.dt_mark_end > now()";

constexpr std::string_view kDropEnded =
    "delete from pjournal.ip_blocklist where ip_address = :ip::inet and credential = :credential and dt_mark_end <= now()";

}  // namespace

void Log(dbpg::Conn& conn, const ActivityEntry& e) {
  // A subject that is a UUID goes to id_pers and any other to credential, so at most one of the
  // two columns is filled.
  bool isUser = global::IsValidUUID(e.Subject);
  std::string description = !e.Description.empty() ? e.Description : (e.Successful ? "Успешно" : "Неудача");
  conn.Add(kInsertEntry);
  conn.SetParam("id_pers", isUser ? e.Subject : std::string());
  conn.SetParam("credential", isUser ? std::string() : e.Subject);
  conn.SetParam("action", e.Action);
  conn.SetParam("description", description);
  conn.SetParam("ip", e.IP);
  conn.SetParam("device", e.Device);
  conn.SetParam("successful", e.Successful);
  conn.SetParam("extra", e.Extra);
  if (!conn.Exec(dbpg::QueryType::InsertReturning) || !e.CountAttempt) return;

  // With a live row, a count of 2 becomes 3 and the end moves on; once the end has passed, the
  // count restarts at 1. A blocked row is left alone, so further failures do not prolong its
  // block.
  conn.Add(kCountAttempt);
  conn.SetParam("ip", e.IP);
  conn.SetParam("credential", e.Subject);
  (void)conn.Exec(dbpg::QueryType::Insert);
}

global::Status CheckBlock(const std::string& ip, const std::string& credential, dbpg::Conn& conn) {
  // An empty text cannot be cast to inet, so there is no counter to look up.
  if (ip.empty()) return {};
  conn.Add(kBlockedFor);
  conn.SetParam("ip", ip);
  conn.SetParam("credential", credential);
  // A failed read refuses the attempt instead of letting it pass unchecked.
  if (!conn.Exec(dbpg::QueryType::Select)) return global::Error(std::string(kBlockDbError));
  if (conn.Count > 0) {
    return global::Error("С вашего устройства были совершены подозрительные действия. Повторите попытку через " +
                         conn.Vls(1, 1) + " или обратитесь к администратору системы.");
  }
  // Reached only when no block is in force. Removing an ended row matters because the counting
  // statement does not update a blocked one.
  conn.Add(kDropEnded);
  conn.SetParam("ip", ip);
  conn.SetParam("credential", credential);
  if (!conn.Exec(dbpg::QueryType::Delete)) return global::Error(std::string(kBlockDbError));
  return {};
}

}  // namespace tarvik::journal
