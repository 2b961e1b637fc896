// GET "/queries/:id": one named SQL text, and the advisory edit mark that tells other
// administrators who has it open.
#include <chrono>
#include <optional>
#include <string>

#include "internal/server/api/v2/adm/adm.h"
#include "internal/server/api/v2/adm/queries.h"
#include "internal/server/api/v2/adm/steps.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/models/sql_editor.h"
#include "internal/server/response/response.h"
#include "pkg/global/text.h"

namespace tarvik::api::adm {
namespace {

namespace keys = httpserver::keys;

constexpr std::string_view kNotFound = "Не найдена запись по указанному ID";
// How long a reader's mark holds.
constexpr std::chrono::seconds kMarkLifetime{120};

// An expired mark counts as none; its row stays until kWriteMark overwrites it.
constexpr std::string_view kLiveMark =
    "select id_pers, ppers.get_short_fio(id_pers) as fio, to_char(lockuntil, 'dd.MM.YYYY HH24:MI:SS') as lockstamp "
    "from public.sys_sqlmanager_lock where id_sys_sql = :id and now() < lockuntil";
// The conflict clause keeps one mark per text, so a new reader takes over the expired row instead
// of adding a second.
constexpr std::string_view kWriteMark =
    "insert into public.sys_sqlmanager_lock (id_sys_sql, id_pers, lockuntil) values (:id, :id_pers, :lockuntil)\n"
    "on conflict (id_sys_sql) do update set id_pers = excluded.id_pers, lockuntil = excluded.lockuntil";

// All columns are taken because the two tables differ: id_cls and direction exist in sys_sql only.
// FindText therefore asks ColumnsIndex before it reads them.
std::string ReadText(std::string_view table) {
  return "select ss.*, to_char(ss.last_modified, 'dd.MM.YYYY HH24:MI:SS') as dt, ppers.get_short_fio(id_prsn) as fio "
         "from " + std::string(table) + " ss where ss.id_sys_sql = :id";
}

// The text from the first table that holds it; nullopt when neither does.
global::Expected<std::optional<models::SQL>> FindText(dbpg::Conn& conn, const std::string& id) {
  // The order of kSqlTables decides: an id present in both tables is read from sys_sql, and
  // sys_sql_core is queried only when the first has no such row.
  for (auto table : kSqlTables) {
    conn.Add(ReadText(table));
    conn.SetParam("id", id);
    if (auto st = conn.Exec(dbpg::QueryType::Select); !st) return st.error();
    if (conn.Count == 0) continue;
    models::SQL s;
    s.Id = conn.Vls(1, "id_sys_sql");
    s.Name = conn.Vls(1, "name");
    s.Body = conn.Vls(1, "body");
    s.Modified = ModifiedText(conn.Vls(1, "dt"), conn.Vls(1, "fio"));
    if (conn.ColumnsIndex.contains("id_cls")) s.IdCls = conn.Vls(1, "id_cls");
    if (conn.ColumnsIndex.contains("direction")) s.Direction = conn.Vls(1, "direction");
    // The table goes out with the text, so a save that sends it back is directed to the same table
    // by TargetTable.
    s.Table = std::string(table);
    return std::optional<models::SQL>(std::move(s));
  }
  // An empty optional inside a successful result means that both queries ran and found nothing,
  // which the caller must tell apart from a failed query.
  return std::optional<models::SQL>();
}

}  // namespace

httpserver::Handler GetQuery(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    if (!AdminOnly(c)) return;
    const std::string userId = middleware::ContextText(c, keys::kUserId);
    const std::string id = c.Param("id");
    if (!global::IsValidUUID(id)) {
      response::ErrorWrongParams(c, kMsgBadId);
      return;
    }
    auto conn = Connect(c, config);
    if (!conn) return;
    auto found = FindText(*conn, id);
    if (!found) {
      QueryFailed(c, kMsgBodyFailed, found.error());
      return;
    }
    // The outer test above covers a failed query, this inner one a missing text; only after both
    // may the text be dereferenced.
    if (!*found) {
      response::Error(c, kNotFound);
      return;
    }
    auto& text = *found;

    conn->Add(kLiveMark);
    conn->SetParam("id", text->Id);
    if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
      QueryFailed(c, kMsgBodyFailed, st.error());
      return;
    }
    // A live mark ends the request here without a write, so a mark cannot be taken from its holder
    // by opening the text.
    if (conn->Count > 0) {
      // A live mark is left as it is, also the reader's own: reopening does not extend it.
      if (conn->Vls(1, "id_pers") != userId) {
        // The mark only warns: the body is still returned in full, with BlockStatus naming the
        // holder and the time the mark ends.
        text->BlockStatus = "Внимание! " + conn->Vls(1, "fio") + " поставил метку доступа на данный запрос до " +
                            conn->Vls(1, "lockstamp") + ". Возможны потери данных при несогласованных действиях.";
      }
      response::Default(c, models::ToJsonValue(*text));
      return;
    }

    // Reached only when no live mark was found. A text opened at 12:00:00 is marked until
    // 12:02:00, and reopening it at 12:01:00 leaves that end unchanged.
    auto until = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()) + kMarkLifetime;
    conn->Add(kWriteMark);
    conn->SetParam("id", text->Id);
    conn->SetParam("id_pers", userId);
    conn->SetParam("lockuntil", dbpg::TimePoint{until, 0});
    // The text is answered only once the mark is stored; if this write fails, the request fails
    // although the text was found.
    if (auto st = conn->Exec(dbpg::QueryType::Insert); !st) {
      QueryFailed(c, kMsgBodyFailed, st.error());
      return;
    }
    response::Default(c, models::ToJsonValue(*text));
  };
}

}  // namespace tarvik::api::adm
