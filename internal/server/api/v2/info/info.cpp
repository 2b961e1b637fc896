/*
 * Answers two read-only requests of the web client: the list of active employees and the versions
 * in use. The contacts come from a single query whose rows ContactAt turns into records for a JSON
 * array. The version answer joins values fixed when the handler is made with the settings entry of
 * the request's database and one value queried from that database.
 */
#include "internal/server/api/v2/info/info.h"

#include <boost/json/array.hpp>

#include "build_info.h"
#include "internal/server/api/request/request.h"
#include "internal/server/models/contact.h"
#include "internal/server/response/response.h"
#include "pkg/geo/geo.h"

namespace tarvik::api::info {
namespace {

// Active employees (class 123531, not annulled, marked active by parameter 13037094). The
// timesheet states are read once for everybody, not once per employee.
constexpr std::string_view kContactsSql = R"(with tbs as (
  select t.id_pers, t.id_st from ppers.get_tbs_info(grown(), current_date, current_date) t
)
select e.id_obj::text as id, e.name,
       coalesce(own.id, staff.id)::text as photo,
       coalesce(to_char(e.day_doc, 'MM-DD') = to_char(current_date, 'MM-DD'), false) as birthday,
       phone.vl as phone, email.vl as email,
       (select max(d.name) from orc r join o d on d.id_obj = r.id_obj_mem
         where r.id_obj_own = e.id_obj and r.id_prmt = 13030080
           and (r.d1 is null or r.d1 <= now()) and (r.d2 is null or r.d2 >= now())) as department,
       ppers.get_position(e.id_obj) as position,
       pobj.get_name(tbs.id_st) as status
  from o e
  join op_bool active on active.id_obj = e.id_obj and active.id_prmt = 13037094 and active.vl
  left join op_file own_file on own_file.id_obj = e.id_obj and own_file.id_prmt = 20013134
  left join linked_files own on own.id = own_file.filename::uuid
  left join op_file staff_file on staff_file.id_obj = e.id_obj and staff_file.id_prmt = 20013112
  left join linked_files staff on staff.id = staff_file.filename::uuid
  left join op_vl phone on phone.id_obj = e.id_obj and phone.id_prmt = 176205
  left join op_vl email on email.id_obj = e.id_obj and email.id_prmt = 176206
  left join tbs on tbs.id_pers = e.id_obj
 where e.id_cls = 123531 and e.act <> 2)";

// Without an ordering, limit 1 takes whichever row comes first, so the answer is only definite
// while the table holds a single row.
constexpr std::string_view kVersionSql = "select version from schema_migrations limit 1";
constexpr std::string_view kNoDatabaseName = "Возникла ошибка при определении имени базы данных";

// Rows are numbered from 1, and the column names must match the aliases in kContactsSql.
models::Contact ContactAt(const dbpg::Conn& conn, int row) {
  models::Contact c;
  c.Id = conn.Vls(row, "id");
  c.Name = conn.Vls(row, "name");
  // The file under parameter 20013134 is preferred, the one under 20013112 is the fallback; either
  // counts only if linked_files has it.
  c.Photo = conn.Vls(row, "photo");
  // The query compares month and day only: a day_doc of 1990-05-14 gives true on any 14 May, and a
  // missing date gives false.
  c.Birthday = conn.Vlb(row, "birthday");
  c.Phone = conn.Vls(row, "phone");
  c.Email = conn.Vls(row, "email");
  // Of several departments valid now, max takes the name that sorts last; a missing start or end
  // date leaves that side open.
  c.Department = conn.Vls(row, "department");
  c.Position = conn.Vls(row, "position");
  c.Status = conn.Vls(row, "status");
  return c;
}

}  // namespace

// The query sets no order, so the client cannot rely on one. When nobody matches, the answer is an
// empty array.
httpserver::Handler GetContacts(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto conn = request::Connect(c, config);
    if (!conn) return;
    conn->Add(kContactsSql);
    if (!request::RunOrAnswer(c, *conn)) return;
    boost::json::array contacts;
    contacts.reserve(conn->Count);
    // Count is itself a valid row number: with 3 rows the loop reads 1, 2 and 3.
    for (int row = 1; row <= conn->Count; ++row) contacts.push_back(models::ToJsonValue(ContactAt(*conn, row)));
    response::Default(c, std::move(contacts));
  };
}

httpserver::Handler GetVersion(common::IProgram& program) {
  const auto& config = program.Config();
  // Copied into the handler, so GeoIP data replaced later does not show in the answer; "-" stands
  // for no GeoIP database.
  std::string geoVersion = program.GeoDB() ? program.GeoDB()->Version() : "-";
  return [&config, geoVersion](httpserver::Context& c) {
    const std::string databaseId = config.GetDatabaseId(c.Host());
    const settings::Database* entry = nullptr;
    for (const auto& d : config.Opts().Databases) {
      if (d.Id == databaseId) {
        entry = &d;
        break;
      }
    }
    // Checked before connecting: a host whose database has no settings entry, or one without a
    // base name, gets this error and no query is run.
    if (!entry || entry->Base.empty()) {
      response::Error(c, kNoDatabaseName);
      return;
    }
    // The last field starts empty and stays so when the version query fails or finds no row. A
    // failed connection, in contrast, ends the request without this answer.
    models::GetVersionResult v{TARVIK_BUILD_VERSION, geoVersion, entry->Base, entry->Description, ""};
    auto conn = request::Connect(c, config);
    if (!conn) return;
    conn->Add(kVersionSql);
    // A database without the version table still answers; the failure is in its journal.
    if (conn->Query() && conn->Count > 0) v.DbConfiguration = conn->Vls(1, "version");
    response::Default(c, models::ToJsonValue(v));
  };
}

}  // namespace tarvik::api::info
