// Adding every row of a service table's selection list.

#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/doc/resave.h"
#include "internal/server/doc/table_changes_common.h"
#include "internal/server/response/response.h"
#include "internal/server/serv/table_rows.h"

namespace tarvik::serv {
namespace {

using response::WithErrors;

constexpr std::string_view kListFailed = "Ошибка при массовом изменении";
constexpr std::string_view kAddFailed = "Возникла ошибка при добавлении строк";

}  // namespace

// One record serves both directions: it decodes the client's body and writes jsonParam, so
// renaming a field changes the request and the SQL function's input together. It is a
// function-local static, built on the first call.
const global::JsonRecord<MassChange>& MassChange::JsonFields() {
  using S = MassChange;
  constexpr auto o = global::Write::OmitEmpty;
  static const global::JsonRecord<S> r("MassChange", {
                                                         {"id_serv", &S::IdServ, o},
                                                         {"id_col", &S::IdCol, o},
                                                         {"id_row", &S::IdRow, o},
                                                         {"id_obj", &S::IdObj, o},
                                                         {"id_org", &S::IdOrg, o},
                                                         {"id_param", &S::IdPrmt, o},
                                                         {"value", &S::Value, o},
                                                         {"filter", &S::Filter},
                                                         {"customFilter", &S::CustomFilter},
                                                         {"userId", &S::UserId, o},
                                                         {"buttonAddId", &S::ButtonAddId},
                                                     });
  return r;
}

httpserver::Handler TableAddAll(common::IProgram& program) { return TableAddAll(program, getListAll); }

httpserver::Handler TableAddAll(common::IProgram& program, ListEngine engine) {
  // The engine is moved into the handler, while program is held by reference and must outlive it.
  return [&program, engine = std::move(engine)](httpserver::Context& c) {
    auto change = global::DecodeRecordStrict<MassChange>(c.Body());
    if (!change) return response::ErrorWrongJson(c, {WithErrors({change.error()})});
    // Set after decoding, so it replaces whatever userId the body carried; the list engine and
    // jsonParam then both use the request's user.
    change->UserId = api::request::UserId(c);

    common::SelectionList list;
    list.Filter = change->Filter;
    list.CustomFilter = change->CustomFilter.value_or(std::map<std::string, std::string>{});
    list.ButtonAddId = change->ButtonAddId;
    const TableCall call{program.Config().GetDatabaseId(c.Host()), c.StopToken()};
    if (auto st = engine(change->IdServ, change->IdPrmt, change->IdOrg, list, change->UserId, true, call); !st) {
      return response::Error(c, kListFailed);
    }
    // An empty list leaves the client's rows.
    if (!list.Rows.empty()) {
      // The listed ids replace the client's instead of joining them: with 5 sent and rows 7 and 8
      // listed, 5 is gone.
      change->IdRow.clear();
      for (size_t i = 0; i < list.Rows.size(); ++i) {
        // The row needs a name of its own, as id points into it while AddRowIds reads it.
        const common::TableRow row = list.Rows.Row(i);
        if (const auto* id = row.if_contains("id"))
          doc::AddRowIds(*id, change->IdRow, doc::ListElements::Unmarked);
      }
    }
    // Written only now, because jsonParam has to carry the replaced ids and the user id.
    auto json = global::RecordToJson(*change);
    if (!json) return response::ErrorWrongJson(c, {WithErrors({json.error()})});

    // The connection is taken after the list and the JSON are ready, so a failure above returns
    // before this handler holds one.
    auto conns = doc::TakeConnections(c, program, 1);
    if (!conns) return;
    dbpg::Conn& conn = conns->front();
    if (auto st = common::RunNamed(conn, "serv tableAddAll", {{"jsonParam", *json}}, dbpg::QueryType::Select); !st) {
      // An error that carries a message for the user has it appended after a space; for other
      // errors the general text goes out alone.
      if (const std::string* message = doc::UserMessage(st.error()))
        return response::Error(c, std::string(kAddFailed) + " " + *message);
      return response::Error(c, kAddFailed);
    }
    // The answer is read from the connection that ran the function, so conns must live until this
    // returns.
    AnswerRowFunction(c, conn, change->IdServ);
  };
}

}  // namespace tarvik::serv
