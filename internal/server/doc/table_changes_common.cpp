/*
 * Carries a table row change through the steps its handlers have in common: reading the path,
 * leasing connections, checking rights and turning a row function's result text into the answer. A
 * helper that refuses or fails with the request context in hand answers the client itself and
 * returns false or nothing, so its caller must just return. The rest are conversions between
 * client values and the texts that the SQL expects: row ids, picked entries, identifiers and
 * apostrophes. The menu builder made here borrows the handler's connections and must run while
 * they are alive.
 */
#include "internal/server/doc/table_changes_common.h"

#include <algorithm>

#include "internal/server/api/request/outcome.h"
#include "internal/server/api/request/request.h"
#include "internal/server/common/descriptors.h"
#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/render.h"
#include "internal/server/doc/menu_doc.h"
#include "internal/server/doc/predicates.h"
#include "internal/server/response/response.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"

namespace tarvik::doc {
namespace {

// The right to a table's rows when adding all: edit in the parameter's state rights, asked for
// the system organisation when the class is system-wide.
constexpr std::string_view kFixedRight =
    "select coalesce((pglobal.dostup_get_param(:userId::uuid,  case when pkls.get_system_wide(:id_kls) then "
    "'b8eaab30-0ba9-4fb4-99d8-2284eb9816d3'::uuid else :IdGrown::uuid end, :IdCls, :CurrentStage, :idprmt)->>'edit')"
    "::bool,false)";
constexpr std::string_view kListedClass = "select vl::bigint from op_num where id_prmt = 20002616 and id_obj = :id_obj";

}  // namespace

TableChange PathChange(const httpserver::Context& c) {
  return {c.Param("idDoc"), global::ToInt64(c.Param("idPrmt")), api::request::UserId(c)};
}

std::optional<std::vector<dbpg::Conn>> TakeConnections(httpserver::Context& c, const common::IProgram& program, int k) {
  auto conns = dbpg::NewConnections({}, program.Config().GetDatabaseId(c.Host()), k);
  if (!conns) {
    response::ErrorConnect(c, {response::WithErrors({conns.error()})});
    return std::nullopt;
  }
  return std::move(*conns);
}

// Two gates in turn: the right to the table from SQL, then the row right from a predicate. Both
// run on conn and replace its last result, so a caller must read earlier results before calling
// this.
bool MayChangeRows(httpserver::Context& c, dbpg::Conn& conn, TableRightText text, RowRight right, const TableChange& t) {
  // Only the value is taken. After a failed lookup the queries still run, with whatever descriptor
  // came back.
  const common::ObjectInfo doc = common::GetParamOBJ(t.docId, conn).value;
  // IdCls is the document itself, as the rights texts read it.
  const dbpg::ParamMap params{{"userId", t.userId}, {"IdGrown", doc.id_grown},       {"IdCls", doc.id_obj},
                              {"id_kls", doc.id_cls}, {"CurrentStage", doc.id_stage}, {"idprmt", t.prmtId}};
  global::Status st;
  if (text == TableRightText::Named) {
    st = common::RunNamed(conn, "doc GetDostup", params, dbpg::QueryType::Select);
  } else {
    conn.Add(kFixedRight);
    // The fixed text uses the same six parameter names as the map, so one map serves both
    // branches.
    for (const auto& [name, value] : params) conn.SetParam(name, value);
    st = conn.Query();
  }
  if (!st) {
    response::ErrorQuery(c, {response::WithErrors({st.error()})});
    return false;
  }
  if (!conn.Vlb(1, 1)) {
    AnswerNoRight(c, t.docId);
    return false;
  }
  // The row predicates take their own context, filled from the same document and user as the query
  // above.
  dbpg::SqlContext cell;
  cell.IdObj = t.docId;
  cell.IdPrmt = t.prmtId;
  cell.IdGrown = doc.id_grown;
  cell.UserId = t.userId;
  auto allowed = right == RowRight::Add ? GetAdd(cell, conn) : GetDelTable(cell, conn);
  // An error from the predicate counts as a refusal, so the client gets the reload answer and not
  // the error.
  if (!allowed.ok() || !allowed.value) {
    AnswerNoRight(c, t.docId);
    return false;
  }
  return true;
}

// For document "42" the body is {"42": {"reload": []}}.
void AnswerNoRight(httpserver::Context& c, std::string_view docId) {
  boost::json::object reload{{"reload", boost::json::array()}};
  response::Default(c, boost::json::object{{docId, std::move(reload)}});
}

std::string FirstCellText(const dbpg::Conn& conn) { return conn.Count > 0 ? conn.Vls(1, 1) : std::string(); }

// With dropRows, a result {"rows": [1], "reload": []} is read by the policy as {"reload": []}. The
// removal must come before ReadResult, which takes the object over.
void AnswerRowsResult(httpserver::Context& c, std::string_view text, std::string_view docId,
                      const common::ResultPolicy& policy, bool dropRows) {
  if (text.empty()) {
    response::Default(c, boost::json::value("OK"));
    return;
  }
  boost::json::object result = common::DecodeResultObject(text);
  if (dropRows) result.erase("rows");
  api::request::AnswerOutcome(c, common::ReadResult(std::move(result), docId, policy));
}

common::ResultPolicy AddPolicy(common::MenuBuilder menu) {
  return {.notices = true, .menu = std::move(menu), .info = false};
}

common::ResultPolicy DeletePolicy(common::MenuBuilder menu) {
  return {.success = false, .noticeFirst = true, .notices = true, .menu = std::move(menu), .info = false};
}

// The menu builder is left empty because adding all holds one connection, while DocumentMenu needs
// two.
common::ResultPolicy AddAllPolicy() { return {.notices = false, .menu = {}}; }

common::MenuBuilder DocumentMenu(const dbpg::Conn& main, const dbpg::Conn& second, std::string userId,
                                 std::string docId) {
  // The connections are captured by reference and the ids by value, so the builder may outlive the
  // caller's strings but not its connections.
  return [&main, &second, userId = std::move(userId),
          docId = std::move(docId)]() -> std::optional<std::vector<common::MenuDoc>> {
    auto m = GetMenuDoc(main, second, "", userId, docId);
    // A menu that could not be built is reported as nothing, and its error text goes no further.
    if (!m.error.empty()) return std::nullopt;
    return std::move(m.menu);
  };
}

global::Expected<int64_t> ListedClass(dbpg::Conn& conn, std::string_view docId) {
  conn.Add(kListedClass);
  conn.SetParam("id_obj", std::string(docId));
  if (auto st = conn.Query(); !st) return st.error();
  return conn.Vli64(1, 1);
}

// "9#10#11" gives 9, 10 and 11, "8#" gives 8 and an empty part, and an empty id gives one empty
// part, so parts[0] always exists. The parts are views into rowId, whose text must outlive them.
std::vector<std::string_view> RowIdParts(std::string_view rowId) {
  std::vector<std::string_view> parts;
  for (size_t from = 0;;) {
    const size_t hash = rowId.find('#', from);
    parts.push_back(rowId.substr(from, hash == std::string_view::npos ? std::string_view::npos : hash - from));
    if (hash == std::string_view::npos) return parts;
    from = hash + 1;
  }
}

// For names that are pasted into SQL text, where a bound parameter cannot stand for a column.
// "op_num" passes, while "1a", "Vl" and "a b" give nothing.
std::optional<std::string> ConfigIdentifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return std::nullopt;
  for (char ch : name)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_')) return std::nullopt;
  std::string quoted;
  if (!dbpg::AppendIdentifier(quoted, name)) return std::nullopt;
  return quoted;
}

// The value a'b becomes a''b. Each call doubles again, so a value must pass through here once
// only.
void DoubleApostrophes(boost::json::value& v) {
  if (!v.is_string() || v.get_string().find('\'') == boost::json::string::npos) return;
  std::string doubled;
  for (char ch : v.get_string()) {
    doubled.push_back(ch);
    if (ch == '\'') doubled.push_back('\'');
  }
  // Assigned after the loop, because the loop still reads the string held in v.
  v = doubled;
}

// [{"id": "5"}, {"label": "x"}, {"id": "7"}] gives "5,,7": an entry whose id is absent or null
// keeps its place as an empty text. An empty list gives an empty text, which differs from nothing.
std::optional<std::string> PickedIds(std::string_view text) {
  auto parsed = global::ParseJson(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::string ids;
  // A flag is needed because ids may still be empty after a first entry without an id, and the
  // comma is due all the same.
  bool first = true;
  for (const auto& e : parsed->get_array()) {
    if (!e.is_object()) return std::nullopt;
    const auto* id = e.get_object().if_contains("id");
    if (id && !id->is_string() && !id->is_null()) return std::nullopt;
    if (!first) ids.push_back(',');
    first = false;
    if (id && id->is_string()) ids += id->get_string();
  }
  return ids;
}

namespace {

// Only a boolean true marks an object; the text "true" or the number 1 does not.
bool Marked(const boost::json::value& v) {
  if (!v.is_object()) return false;
  const auto* n = v.get_object().if_contains("notselectable");
  return n && n->is_bool() && n->get_bool();
}

}  // namespace

// Ids are appended to what the vector already holds, and duplicates are kept. The cell {"b": "2",
// "a": "1"} adds 1, then 2.
void AddRowIds(const boost::json::value& cell, std::vector<std::string>& ids, ListElements elements) {
  if (!cell.is_object()) return;
  const auto selectable = [elements](const boost::json::value& v) {
    return v.is_object() ? !Marked(v) : elements == ListElements::Unmarked;
  };
  // Pointers to the members are sorted instead of copies, so the cell must stay unchanged until
  // the loop ends.
  std::vector<std::pair<std::string_view, const boost::json::value*>> members;
  for (const auto& kv : cell.get_object()) members.emplace_back(kv.key(), &kv.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, v] : members) {
    if (v->is_string()) {
      ids.emplace_back(v->get_string());
      continue;
    }
    // One refused element drops the whole list. An empty list has none, so it is taken and its
    // JSON text becomes an id.
    const bool id = (v->is_object() && !Marked(*v)) ||
                    (v->is_array() && std::all_of(v->get_array().begin(), v->get_array().end(), selectable));
    std::string text;
    if (id && global::AppendJsonSorted(text, *v)) ids.push_back(std::move(text));
  }
}

}  // namespace tarvik::doc
