// Adding rows to a document table: empty rows, rows for chosen objects, or one row that is a new
// object with values copied from the document.

#include "internal/server/api/request/request.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/param_config.h"
#include "internal/server/doc/resave.h"
#include "internal/server/doc/table_changes.h"
#include "internal/server/doc/table_changes_common.h"
#include "internal/server/response/response.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;

constexpr std::string_view kAddFailed = "Возникла ошибка при добавлении строки";
constexpr std::string_view kNoClass = "Ошибка! Не удалось определить класс";

constexpr std::string_view kParameterRows = "select pparam.table_add_rows_parameter(:id_cls)";
constexpr std::string_view kEmptyRows = "select pparam.table_add_rows_empty_jsonb(:id_obj, :id_prmt, :userId, :countrow)";
constexpr std::string_view kObjectRows = "select pparam.table_add_rows_jsonb(:id_obj, :id_prmt, :ids, :userId)";
constexpr std::string_view kDocument = "select id_cls, id_grown from o where id_obj = :id_obj";
constexpr std::string_view kCreate = "select pobj.create_new_object(:id_cls, :userId, :id_org)";
// Parameters of the new object's class grouped under 178830, each with the parameter of the
// document's class it takes its value from (id_prmt_root) and where that value is stored.
constexpr std::string_view kCopiedPairs =
    "select p.id_prmt, p.id_prmt_root, r.tbl_prmt, r.attr_prmt from parameter p join parameter r on r.id_prmt = "
    "p.id_prmt_root where p.id_cls = :id_cls_new and p.id_prmt_own = 178830 and r.id_cls = :id_cls_doc order by "
    "p.id_prmt";
constexpr std::string_view kSaveValue = "select pparam.save(cast(:jsonParam as jsonb))";

bool NotSelectable(const boost::json::value& v) {
  if (!v.is_object()) return false;
  const auto* n = v.get_object().if_contains("notselectable");
  return n && n->is_bool() && n->get_bool();
}

// The ids text of the chosen objects: the JSON text of each text, of each object that may be
// selected and of each list none of whose objects is marked not selectable, joined by ",".
global::Expected<std::string> ChosenIds(const boost::json::array& objects) {
  std::string ids;
  for (const auto& o : objects) {
    bool keep = o.is_string() || (o.is_object() && !NotSelectable(o));
    if (o.is_array()) {
      keep = true;
      for (const auto& e : o.get_array())
        if (NotSelectable(e)) keep = false;
    }
    if (!keep) continue;
    std::string text;
    if (auto st = global::AppendJsonSorted(text, o); !st) return st.error();
    if (!ids.empty()) ids.push_back(',');
    ids += text;
  }
  return ids;
}

// Runs the addition prepared on conn; a failure answers and returns false.
bool RunAddition(httpserver::Context& c, dbpg::Conn& conn) {
  auto st = conn.Query();
  if (st) return true;
  if (const std::string* message = UserMessage(st.error()))
    response::Error(c, std::string(kAddFailed) + " " + *message);
  else
    response::Error(c, kAddFailed);
  return false;
}

void PrepareObjectRows(dbpg::Conn& conn, const TableChange& t, std::string ids) {
  conn.Add(kObjectRows);
  conn.SetParam("id_obj", t.docId);
  conn.SetParam("id_prmt", t.prmtId);
  conn.SetParam("ids", std::move(ids));
  conn.SetParam("userId", t.userId);
}

// Empty rows: for a "parameter" table of the class the document lists, otherwise count rows.
bool PrepareEmptyRows(httpserver::Context& c, dbpg::Conn& conn, const TableChange& t, int64_t count) {
  const common::ConfigParam config = GetParamCP(t.prmtId, conn).value;
  if (config.SaveTable == "parameter") {
    auto cls = ListedClass(conn, t.docId);
    if (!cls) {
      response::ErrorQuery(c, {WithErrors({cls.error()})});
      return false;
    }
    conn.Add(kParameterRows);
    conn.SetParam("id_cls", *cls);
    return true;
  }
  conn.Add(kEmptyRows);
  conn.SetParam("id_obj", t.docId);
  conn.SetParam("id_prmt", t.prmtId);
  conn.SetParam("userId", t.userId);
  conn.SetParam("countrow", count);
  return true;
}

// Rolls back the transaction it watches unless it was committed.
class Rollback {
public:
  explicit Rollback(dbpg::Conn& conn) : conn_(conn) {}
  ~Rollback() {
    if (conn_.InTransaction()) (void)conn_.RollbackTrans();
  }
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;

private:
  dbpg::Conn& conn_;
};

struct CopiedPair {
  int64_t prmt = 0;  // of the new object
  int64_t root = 0;  // of the document
  std::string table;
  std::string column;
};

// Runs the statement on conn; a failure answers 4002 and returns false.
bool Run(httpserver::Context& c, dbpg::Conn& conn) { return api::request::RunOrAnswer(c, conn); }

// Copies the document's values into the new object, pair by pair, value by value.
bool CopyValues(httpserver::Context& c, dbpg::Conn& conn, const std::string& newId, int64_t newCls, int64_t docCls,
                const std::string& docId) {
  conn.Add(kCopiedPairs);
  conn.SetParam("id_cls_new", newCls);
  conn.SetParam("id_cls_doc", docCls);
  if (!Run(c, conn)) return false;
  std::vector<CopiedPair> pairs;
  for (int row = 1; row <= conn.Count; ++row)
    pairs.push_back({conn.Vli64(row, 1), conn.Vli64(row, 2), conn.Vls(row, 3), conn.Vls(row, 4)});
  for (const auto& pair : pairs) {
    if (pair.table != "op_num") continue;
    auto column = ConfigIdentifier(pair.column);
    if (!column) {
      response::ErrorQuery(c, {WithErrors({global::Error("недопустимое имя столбца: " + pair.column)})});
      return false;
    }
    conn.Add("select " + *column + "::text from op_num where id_obj = :id_obj and id_prmt = :id_prmt");
    conn.SetParam("id_obj", docId);
    conn.SetParam("id_prmt", pair.root);
    if (!Run(c, conn)) return false;
    std::vector<std::string> values;
    for (int row = 1; row <= conn.Count; ++row) values.push_back(conn.Vls(row, 1));
    for (auto& value : values) {
      boost::json::object save{{"id_obj", newId}, {"id_param", pair.prmt}, {"value", std::move(value)}};
      auto json = global::ToJson(save);
      if (!json) {
        response::ErrorQuery(c, {WithErrors({json.error()})});
        return false;
      }
      conn.Add(kSaveValue);
      conn.SetParam("jsonParam", std::move(*json));
      if (!Run(c, conn)) return false;
    }
  }
  return true;
}

// A new object of the table's class, its values copied from the document, added as a row: all
// in one transaction, so a failure leaves nothing behind. Returns the addition's result text, or
// nothing when it has answered.
std::optional<std::string> AddNewObject(httpserver::Context& c, dbpg::Conn& conn, const TableAddRequest& req,
                                        const TableChange& t) {
  const common::ConfigParam config = GetParamCP(t.prmtId, conn).value;
  conn.Add(kDocument);
  conn.SetParam("id_obj", t.docId);
  if (!Run(c, conn)) return std::nullopt;
  const int64_t docCls = conn.Vli64(1, "id_cls");
  std::string org = req.Mode == 3 ? req.Org : conn.Count > 0 ? conn.Vls(1, "id_grown") : std::string();
  if (config.IdClsRoot.empty()) {
    response::Error(c, kNoClass);
    return std::nullopt;
  }
  const int64_t cls = config.IdClsRoot.front();
  if (GetParamCLS(cls, conn).value.systemWide) org = std::string(kSystemOrg);

  if (auto st = conn.BeginTrans(); !st) {
    response::ErrorQuery(c, {WithErrors({st.error()})});
    return std::nullopt;
  }
  Rollback rollback(conn);
  conn.Add(kCreate);
  conn.SetParam("id_cls", cls);
  conn.SetParam("userId", t.userId);
  conn.SetParam("id_org", org);
  if (auto st = conn.Query(); !st) {
    if (const std::string* message = UserMessage(st.error()))
      response::Error(c, std::string(kAddFailed) + " [br]" + *message);
    else
      response::ErrorQuery(c, {WithErrors({st.error()})});
    return std::nullopt;
  }
  const std::string newId = FirstCellText(conn);
  if (newId.empty()) {
    response::Error(c, kAddFailed);
    return std::nullopt;
  }
  if (!CopyValues(c, conn, newId, cls, docCls, t.docId)) return std::nullopt;
  PrepareObjectRows(conn, t, newId);
  if (!RunAddition(c, conn)) return std::nullopt;
  std::string result = FirstCellText(conn);
  if (auto st = conn.CommitTrans(); !st) {
    response::ErrorQuery(c, {WithErrors({st.error()})});
    return std::nullopt;
  }
  return result;
}

}  // namespace

const global::JsonRecord<TableAddRequest>& TableAddRequest::JsonFields() {
  using S = TableAddRequest;
  static const global::JsonRecord<S> r("TableAddRequest", {
                                                              {"count", &S::Count},
                                                              {"objects", &S::Objects},
                                                              {"mode", &S::Mode},
                                                              {"org", &S::Org},
                                                          });
  return r;
}

httpserver::Handler TableAdd(common::IProgram& program) {
  return [&program](httpserver::Context& c) {
    const TableChange t = PathChange(c);
    auto req = global::DecodeRecordStrict<TableAddRequest>(c.Body());
    if (!req) {
      response::ErrorWrongJson(c, {WithErrors({req.error()})});
      return;
    }
    auto conns = TakeConnections(c, program, 2);
    if (!conns) return;
    dbpg::Conn& main = (*conns)[0];
    dbpg::Conn& second = (*conns)[1];
    if (!MayChangeRows(c, main, TableRightText::Named, RowRight::Add, t)) return;

    static const boost::json::array kNone;
    const boost::json::array& objects = req->Objects.is_array() ? req->Objects.get_array() : kNone;
    std::string result;
    if (req->Mode == 2 || req->Mode == 3) {
      auto added = AddNewObject(c, main, *req, t);
      if (!added) return;
      result = std::move(*added);
    } else {
      if (objects.empty() && req->Mode == 0) {
        if (!PrepareEmptyRows(c, main, t, req->Count)) return;
      } else {
        auto ids = ChosenIds(objects);
        if (!ids) {
          response::ErrorQuery(c, {WithErrors({ids.error()})});
          return;
        }
        PrepareObjectRows(main, t, std::move(*ids));
      }
      if (!RunAddition(c, main)) return;
      result = FirstCellText(main);
    }
    AnswerRowsResult(c, result, t.docId, AddPolicy(DocumentMenu(main, second, t.userId, t.docId)), true);
  };
}

}  // namespace tarvik::doc
