// Adding and deleting rows of a service table, and the tabs of its selection dialogues.

#include "internal/server/serv/table_rows.h"

#include "internal/server/api/request/outcome.h"
#include "internal/server/api/request/request.h"
#include "internal/server/common/result_protocol.h"
#include "internal/server/doc/resave.h"
#include "internal/server/doc/select_tabs.h"
#include "internal/server/doc/table_changes.h"
#include "internal/server/doc/table_changes_common.h"
#include "internal/server/response/response.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"

namespace tarvik::serv {
namespace {

using response::WithErrors;

constexpr std::string_view kEmptyRows =
    "select pserv.table_add_rows_empty(:id_serv, :id_prmt, :userId, :idgrown, :countrow)";
constexpr std::string_view kObjectRows = "select pserv.table_add_rows(:id_serv, :id_prmt, :ids, :userId, :idgrown)";
constexpr std::string_view kDelRows = "select pserv.table_del_row(:id_serv, :id_prmt, :spisokId, :userId, :idgrown)";
// A database message of this state is the user's, shown after the heading.
constexpr std::string_view kAddMessageState = "P0002";
constexpr std::string_view kAddMessageHead = "[h5]При создании документа произошла ошибка[/h5] ";
constexpr std::string_view kDelFailed = "Возникла ошибка при удалении строки";

// Builds the one text parameter that carries several ids: "12" and "15" become "12,15", and an
// empty list gives an empty text.
std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back(',');
    out += p;
  }
  return out;
}

// An addition that returned no row answers, outside the envelope, the empty table.
void AnswerEmptyTable(httpserver::Context& c) {
  std::string json;
  if (auto st = common::AppendTable(json, common::Table{}); !st) return response::ErrorQuery(c, {WithErrors({st.error()})});
  c.Data(200, "application/json; charset=utf-8", std::move(json));
}

// Adds either a number of blank rows or rows for chosen objects. The request is fully parsed and
// its mode checked before a connection is taken, so a refused request costs the database nothing.
void Add(httpserver::Context& c, common::IProgram& program) {
  options o;
  o.Id = c.Param("idServ");
  o.IdPrmt = c.Param("idPrmt");
  // The body's values win over the path's.
  auto parsed = global::ParseJson(c.Body());
  if (!parsed) return response::ErrorWrongJson(c, {WithErrors({parsed.error()})});
  if (auto e = global::ReadRecord(*parsed, o)) return response::ErrorWrongJson(c, {WithErrors({*e})});
  // Blank rows need both no objects and mode 0: a count of 3 alone calls kEmptyRows with countrow
  // 3, while mode 1 without objects still goes to kObjectRows with an empty ids.
  const bool empty = o.Objects.empty() && o.Mode == 0;
  if (!empty && (o.Mode == 2 || o.Mode == 3)) return response::ErrorQuery(c);
  auto conns = doc::TakeConnections(c, program, 1);
  if (!conns) return;
  dbpg::Conn& conn = conns->front();
  // The text chosen here decides the last parameter bound below: countrow exists only in
  // kEmptyRows and ids only in kObjectRows, while the other four are common to both.
  conn.Add(empty ? kEmptyRows : kObjectRows);
  conn.SetParam("id_serv", global::ToInt64(o.Id));
  conn.SetParam("id_prmt", global::ToInt64(o.IdPrmt));
  conn.SetParam("userId", api::request::UserId(c));
  conn.SetParam("idgrown", o.IdOrg);
  if (empty)
    conn.SetParam("countrow", o.Count);
  else
    conn.SetParam("ids", Joined(o.Objects));
  if (auto st = conn.Query(); !st) {
    // Db() gives null when the error carries no database details, so it is tested before the
    // state. Other states take the general query error, with the cause attached.
    const auto* db = st.error().Db();
    if (db && db->sqlstate == kAddMessageState) return response::Error(c, std::string(kAddMessageHead) + db->message);
    return response::ErrorQuery(c, {WithErrors({st.error()})});
  }
  if (conn.Count == 0) return AnswerEmptyTable(c);
  // o.Id may come from the body's id_obj instead of the path, and the result is then read for that
  // service.
  api::request::AnswerOutcome(c, common::ReadResult(doc::FirstCellText(conn), o.Id, doc::AddAllPolicy()));
}

// Deletes the listed rows in one call of the database function. Unlike Add, the service and table
// come from the path alone; the body gives only the rows and the organisation.
void Del(httpserver::Context& c, common::IProgram& program) {
  auto body = global::DecodeRecordStrict<doc::TableDelRequest>(c.Body());
  if (!body) return response::ErrorWrongJson(c, {WithErrors({body.error()})});
  std::string ids;
  // The comma depends on the position, not on the text so far, so there is one separator between
  // neighbours: three rows give two commas.
  for (size_t i = 0; i < body->Rows.size(); ++i) {
    if (i > 0) ids.push_back(',');
    ids += common::ControlText(body->Rows[i]);
  }
  auto conns = doc::TakeConnections(c, program, 1);
  if (!conns) return;
  dbpg::Conn& conn = conns->front();
  // Kept in a variable because it is needed twice: as a number for the query and as text for the
  // key of the answer.
  const std::string servId = c.Param("idServ");
  conn.Add(kDelRows);
  conn.SetParam("id_serv", global::ToInt64(servId));
  conn.SetParam("id_prmt", global::ToInt64(c.Param("idPrmt")));
  conn.SetParam("spisokId", std::move(ids));
  conn.SetParam("userId", api::request::UserId(c));
  conn.SetParam("idgrown", body->IdOrg);
  // The user gets only the fixed text; the database's own message is not passed on, unlike the
  // P0002 case of Add.
  if (auto st = conn.Query(); !st) return response::Error(c, kDelFailed);
  AnswerRowFunction(c, conn, servId);
}

// Binds the ids of the tab request for the named text; a failure is answered with the common
// heading and the cause attached.
const doc::TabsQuery kServiceTabs{
    "Список вкладок для списков выбора service",
    [](const common::SaveParam& p, const std::string& userId) {
      return dbpg::ParamMap{{"id_prmt", p.IdPrmt}, {"id_serv", p.IdServ}, {"id_row", p.IdRow},
                            {"id_col", p.IdCol},   {"id_grown", p.IdOrg},  {"userid", userId}};
    },
    [](httpserver::Context& c, const global::Error& e) { response::Error(c, doc::kTabsFailed, {WithErrors({e})}); },
    false,
};

}  // namespace

// Answers from the first cell of a query that has already run on conn. Without rows the answer is
// an empty object under the service's id: for service 7, {"7": {}}.
void AnswerRowFunction(httpserver::Context& c, const dbpg::Conn& conn, std::string_view servId) {
  if (conn.Count == 0) return response::Default(c, boost::json::object{{servId, boost::json::object{}}});
  doc::AnswerRowsResult(c, doc::FirstCellText(conn), servId, doc::AddAllPolicy());
}

// The record is built once, on the first call, and shared afterwards. Id is read from "id_obj",
// although Add fills it with the service's id from the path; the three ids marked o are left out
// of written JSON when empty.
const global::JsonRecord<options>& options::JsonFields() {
  using S = options;
  constexpr auto o = global::Write::OmitEmpty;
  static const global::JsonRecord<S> r("options", {
                                                      {"count", &S::Count},
                                                      {"objects", &S::Objects},
                                                      {"mode", &S::Mode},
                                                      {"org", &S::Org},
                                                      {"id_obj", &S::Id, o},
                                                      {"id_param", &S::IdPrmt, o},
                                                      {"id_org", &S::IdOrg, o},
                                                  });
  return r;
}

// The handler holds program by reference, so program must live as long as the handler can be
// called; the same goes for TableDel.
httpserver::Handler TableAdd(common::IProgram& program) {
  return [&program](httpserver::Context& c) { Add(c, program); };
}

httpserver::Handler TableDel(common::IProgram& program) {
  return [&program](httpserver::Context& c) { Del(c, program); };
}

httpserver::Handler GetTabs(common::IProgram& program) { return doc::GetTabs(program, kServiceTabs); }

}  // namespace tarvik::serv
