// Deleting chosen rows of a document table.

#include "internal/server/api/request/request.h"
#include "internal/server/doc/param_config.h"
#include "internal/server/doc/resave.h"
#include "internal/server/doc/table_changes.h"
#include "internal/server/doc/table_changes_common.h"
#include "internal/server/response/response.h"
#include "pkg/global/convert.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;

constexpr std::string_view kDelFailed = "Возникла ошибка при удалении строки";
constexpr std::string_view kParameterRows = "select pparam.table_del_row_parameter(:id_cls, :id_prmt)";
constexpr std::string_view kRows = "select pparam.table_del_row(:id_obj, :id_prmt, :spisokId, :userId)";
constexpr std::string_view kGroupRow = "GR1";

// A "parameter" table lists parameters: each row as its decimal id (0 for a row that is none).
std::string ParameterIds(const boost::json::array& rows) {
  std::string out;
  for (const auto& row : rows) {
    // Testing out for emptiness is enough here, since each row writes at least one digit: "12" and
    // "x" give "12,0".
    if (!out.empty()) out.push_back(',');
    out += std::to_string(global::ToInt64(common::ControlText(row)));
  }
  return out;
}

// The rows' objects: a plain id as it is; "<id>#GR1" (a group row) its id; otherwise every part
// after the first of "<row>#<id>#<id>...".
std::string RowIds(const boost::json::array& rows) {
  std::string out;
  // Unlike in ParameterIds, a row may add an empty text, so a flag and not the emptiness of out
  // decides on the comma.
  bool first = true;
  for (const auto& row : rows) {
    if (!first) out.push_back(',');
    first = false;
    // Kept as a named local because parts holds views into it.
    const std::string text = common::ControlText(row);
    const auto parts = RowIdParts(text);
    // Rows "7", "8#GR1" and "9#10#11" give "7,8,10,11".
    if (parts.size() == 1) {
      out += text;
    } else if (parts[1] == kGroupRow) {
      out += parts[0];
    } else {
      // Starts at 1 because the first part names the row itself and not one of its objects.
      for (size_t i = 1; i < parts.size(); ++i) {
        if (i > 1) out.push_back(',');
        out += parts[i];
      }
    }
  }
  return out;
}

// A failed deletion: a message for the user as a warning, anything else as the error.
void AnswerFailure(httpserver::Context& c, const global::Error& e) {
  // UserMessage yields a text only for errors meant for the user; for the others the client sees
  // the general text and not the error's own.
  if (const std::string* message = UserMessage(e))
    response::Warning(c, *message);
  else
    response::Error(c, kDelFailed);
}

}  // namespace

const global::JsonRecord<TableDelRequest>& TableDelRequest::JsonFields() {
  using S = TableDelRequest;
  // Concerns writing only: the four ids are left out when empty, while "rows" is written even when
  // it is empty.
  constexpr auto o = global::Write::OmitEmpty;
  static const global::JsonRecord<S> r("TableDelRequest", {
                                                              {"id_obj", &S::IdObj, o},
                                                              {"id_param", &S::IdPrmt, o},
                                                              {"id_cls", &S::IdCls, o},
                                                              {"id_org", &S::IdOrg, o},
                                                              {"rows", &S::Rows},
                                                          });
  return r;
}

// The body is decoded before any connection is taken, so malformed JSON costs none. All statements
// run on main; second is there for the menu.
httpserver::Handler TableDel(common::IProgram& program) {
  return [&program](httpserver::Context& c) {
    const TableChange t = PathChange(c);
    auto req = global::DecodeRecordStrict<TableDelRequest>(c.Body());
    if (!req) {
      response::ErrorWrongJson(c, {WithErrors({req.error()})});
      return;
    }
    auto conns = TakeConnections(c, program, 2);
    if (!conns) return;
    dbpg::Conn& main = (*conns)[0];
    dbpg::Conn& second = (*conns)[1];
    // Must succeed before anything is deleted, because SaveTable decides which stored function
    // runs and what the row ids mean.
    auto config = GetParamCP(t.prmtId, main);
    if (!config.ok()) {
      response::Error(c, kDelFailed);
      return;
    }
    if (!MayChangeRows(c, main, TableRightText::Named, RowRight::Delete, t)) return;

    // Such a table's rows are parameters of the class the document lists, so the deletion is
    // addressed by that class and not by the document or the user.
    if (config.value.SaveTable == "parameter") {
      auto cls = ListedClass(main, t.docId);
      if (!cls) {
        AnswerFailure(c, cls.error());
        return;
      }
      main.Add(kParameterRows);
      main.SetParam("id_cls", *cls);
      // Here id_prmt carries the comma-joined ids of the rows to delete, whereas in the other
      // branch it is the table's own parameter.
      main.SetParam("id_prmt", ParameterIds(req->Rows));
    } else {
      main.Add(kRows);
      main.SetParam("id_obj", t.docId);
      main.SetParam("id_prmt", t.prmtId);
      main.SetParam("spisokId", RowIds(req->Rows));
      main.SetParam("userId", t.userId);
    }
    // A single statement does the deletion and no transaction is opened around it here.
    if (auto st = main.Query(); !st) {
      AnswerFailure(c, st.error());
      return;
    }
    // The menu builder borrows main and second, which conns keeps alive until the handler returns.
    // The result's "rows" are not dropped.
    AnswerRowsResult(c, FirstCellText(main), t.docId, DeletePolicy(DocumentMenu(main, second, t.userId, t.docId)));
  };
}

}  // namespace tarvik::doc
