/*
 * Answers two reads about the requesting user: the profile with its roles, and the base tabs. The
 * profile takes three selects, one after another on a single connection, and each result is copied
 * into the record before the next select replaces it. Both handlers build their JSON as text and
 * pass it on as a raw result. The first failure ends the request, so a half-filled profile is not
 * sent.
 */
#include "internal/server/api/v2/user/profile.h"

#include "internal/server/api/request/request.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/models/user_profile.h"
#include "internal/server/response/response.h"

namespace tarvik::api::user {
namespace {

using response::WithErrors;
using response::WithMessage;

// The requesting user as an active, not annulled employee.
constexpr std::string_view kEmployee =
    "select o.name, lf.id::text as photo, to_char(o.day_doc, 'DD.MM.YYYY') as birthday, ph.vl as phone,"
    " em.vl as email, ppers.get_position(o.id_obj) as position"
    " from o"
    " left join op_file pf on pf.id_obj = o.id_obj and pf.id_prmt = 20013112"
    " left join linked_files lf on lf.id = pf.filename::uuid"
    " left join op_vl ph on ph.id_obj = o.id_obj and ph.id_prmt = 176205"
    " left join op_vl em on em.id_obj = o.id_obj and em.id_prmt = 176206"
    " where o.id_obj = :id_pers::uuid and o.id_cls = 123531 and o.act <> 2"
    " and exists (select 1 from op_bool b where b.id_obj = o.id_obj and b.id_prmt = 13037094 and b.vl)";

// Access roles that grant classes (table 13035637 of the role), by organisation; the roles of
// one organisation by their number of classes, most first.
constexpr std::string_view kAccessRoles =
    "select g.id_grown::text as id_grown, g.org_name,"
    " json_agg(json_build_object('name', g.role_name, 'descr', g.descr) order by g.classes desc, g.role_name) as org_roles"
    " from (select r.id_grown, coalesce(nullif(org.code_cond, ''), org.code) as org_name,"
    " coalesce(nullif(r.name, ''), r.code) as role_name, coalesce(d.vl, '') as descr, count(*) as classes"
    " from orc pr"
    " join o r on r.id_obj = pr.id_obj_mem and r.act <> 2"
    " join orc rc on rc.id_obj_own = r.id_obj and rc.id_prmt = 13035637"
    " join o cls on cls.id_obj = rc.id_obj_mem"
    " left join o org on org.id_obj = r.id_grown"
    " left join op_vl d on d.id_obj = r.id_obj and d.id_prmt = 20002582"
    " where pr.id_prmt = 13036222 and pr.id_obj_own = :id_pers::uuid"
    " group by 1, 2, 3, 4) g"
    " group by g.id_grown, g.org_name order by g.org_name, g.id_grown";

// Groups by organisation like the access roles, but gives names only. json_agg has no order here,
// so the sequence of roles within one organisation is not fixed.
constexpr std::string_view kProdRoles =
    "select g.id_grown::text as id_grown, g.org_name, json_agg(json_build_object('name', g.role_name)) as org_roles"
    " from (select r.id_grown, coalesce(nullif(org.code_cond, ''), org.code) as org_name,"
    " coalesce(nullif(r.name, ''), r.code) as role_name"
    " from orc pr"
    " join o r on r.id_obj = pr.id_obj_mem"
    " left join o org on org.id_obj = r.id_grown"
    " where pr.id_prmt = 20002588 and pr.id_obj_own = :id_pers::uuid) g"
    " group by g.id_grown, g.org_name order by g.org_name, g.id_grown";

// A title looked up by GetSql. Its statement takes userId and not id_pers, which is why
// GetBaseTabs does not go through Run.
constexpr std::string_view kBaseTabsSql = "Получение базовых вкладок";

// Runs one select for the user and leaves the rows in conn. The SQL has to name its parameter
// :id_pers. False means the failure has already been answered with the given message, so the
// caller just returns.
bool Run(httpserver::Context& c, dbpg::Conn& conn, std::string_view sql, const std::string& userId,
         std::string_view failed) {
  conn.Add(sql);
  conn.SetParam("id_pers", userId);
  if (auto st = conn.Exec(dbpg::QueryType::Select); !st) {
    response::ErrorQuery(c, {WithMessage(std::string(failed)), WithErrors({st.error()})});
    return false;
  }
  return true;
}

// The role groups of the last result; a list that does not decode keeps what did.
std::vector<models::RoleGroup> RoleGroups(const dbpg::Conn& conn) {
  std::vector<models::RoleGroup> out;
  // Rows are numbered from 1, so the loop includes Count: with Count 2 it reads rows 1 and 2, and
  // with 0 it returns an empty list.
  for (int row = 1; row <= conn.Count; ++row) {
    models::RoleGroup g{conn.Vls(row, "id_grown"), conn.Vls(row, "org_name"), {}};
    // A group whose list is empty or NULL is kept, with its organisation and no roles.
    if (std::string roles = conn.Vls(row, "org_roles"); !roles.empty())
      g.OrgRoles = global::DecodeJson<std::vector<models::Role>>(roles).value;
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace

// Fills the record from the employee row, then the access roles, then the production roles.
httpserver::Handler GetProfile(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    const std::string userId = request::UserId(c);
    auto conn = request::Connect(c, config);
    if (!conn) return;
    models::UserProfile profile;
    if (!Run(c, *conn, kEmployee, userId, "Возникла ошибка при получении профиля пользователя (1)")) return;
    // No row (not an active employee): an empty name and none of the optional keys.
    if (conn->Count > 0) {
      profile.Name = conn->Vls(1, "name");
      profile.Photo = conn->Vls(1, "photo");
      profile.Birthday = conn->Vls(1, "birthday");
      profile.Phone = conn->Vls(1, "phone");
      profile.Email = conn->Vls(1, "email");
      profile.Position = conn->Vls(1, "position");
    }
    // Runs even when the employee query gave no row, and the role queries do not test for an
    // active employee, so roles may appear beside an empty name.
    if (!Run(c, *conn, kAccessRoles, userId, "Возникла ошибка при получении ролей доступа")) return;
    profile.AccessRoles = RoleGroups(*conn);
    if (!Run(c, *conn, kProdRoles, userId, "Возникла ошибка при получении производственных ролей")) return;
    profile.ProdRoles = RoleGroups(*conn);
    auto json = global::RecordToJson(profile);
    if (!json) {
      response::ErrorQuery(c, {WithErrors({json.error()})});
      return;
    }
    // The profile is already JSON text, so the ordinary value stays empty and the text goes in
    // unparsed.
    response::Default(c, std::nullopt, {response::WithRawResult(std::move(*json))});
  };
}

// Reads the user's tabs into records first and encodes them afterwards, in the order the statement
// returned them.
httpserver::Handler GetBaseTabs(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    const std::string userId = request::UserId(c);
    auto conn = request::Connect(c, config);
    if (!conn) return;
    dbpg::GetSql(*conn, kBaseTabsSql);
    conn->SetParam("userId", userId);
    if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
      response::ErrorQuery(c, {WithMessage("Возникла ошибка при получении базовых вкладок"), WithErrors({st.error()})});
      return;
    }
    std::vector<models::Tab> tabs;
    for (int row = 1; row <= conn->Count; ++row)
      tabs.push_back({conn->Vls(row, "title"), conn->Vlb(row, "pinned"), conn->Vlb(row, "root"), conn->Vls(row, "key"),
                      conn->Vls(row, "icon")});
    // The array is put together by hand: a comma goes before each record but the first, so no tabs
    // give [] and two give [{...},{...}].
    std::string json = "[";
    for (size_t i = 0; i < tabs.size(); ++i) {
      if (i) json += ",";
      // If a record fails to encode, the text built so far is dropped and an error is answered,
      // not a shortened list.
      if (auto st = global::AppendRecord(json, tabs[i]); !st) {
        response::ErrorQuery(c, {WithErrors({st.error()})});
        return;
      }
    }
    response::Default(c, std::nullopt, {response::WithRawResult(json + "]")});
  };
}

}  // namespace tarvik::api::user
