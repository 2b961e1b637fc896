/*
 * Lists selection tabs by running a named SQL text whose single cell holds them as JSON. The
 * handler is shared: a TabsQuery supplies the text's title, its bindings, the answer to its
 * failure and the kind of connection, and the overload without one uses the documents' own. The
 * cell is decoded into tab items and written out again, so the client gets what the models accept
 * and not the database's raw text.
 */
#include "internal/server/doc/select_tabs.h"

#include <vector>

#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/doc/table_changes_common.h"
#include "internal/server/models/card_edit.h"
#include "internal/server/response/response.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;
using Tabs = std::vector<models::TabItem>;

constexpr std::string_view kBadResult = "Некорректный json из процедуры обработки";

// The cancelled field keeps its default of true. The two lambdas capture nothing, which is what
// lets them convert to the plain function pointers of TabsQuery.
const TabsQuery kDocumentTabs{
    "Список вкладок для списков выбора",
    [](const common::SaveParam& p, const std::string& userId) {
      return dbpg::ParamMap{
          {"id_prmt", p.IdPrmt}, {"id_obj", p.IdObj}, {"id_row", p.IdRow}, {"id_col", p.IdCol}, {"userid", userId}};
    },
    [](httpserver::Context& c, const global::Error& e) {
      response::ErrorQuery(c, {response::WithMessage(std::string(kTabsFailed)), WithErrors({e})});
    },
};

}  // namespace

httpserver::Handler GetTabs(common::IProgram& program) { return GetTabs(program, kDocumentTabs); }

httpserver::Handler GetTabs(common::IProgram& program, TabsQuery query) {
  const auto& config = program.Config();
  // query is copied into the handler, but its title is only a view, so the characters it points to
  // must live as long as the handler.
  return [&program, &config, query](httpserver::Context& c) {
    auto p = common::DecodeSaveParam(c.Body());
    if (!p) {
      response::ErrorWrongJson(c, {WithErrors({p.error()})});
      return;
    }
    std::optional<dbpg::Conn> conn;
    if (query.cancelled) {
      conn = api::request::Connect(c, config);
      if (!conn) return;
    } else {
      // One connection is asked for and moved out of the returned collection, so both branches
      // leave conn filled for the code below.
      auto taken = TakeConnections(c, program, 1);
      if (!taken) return;
      conn.emplace(std::move(taken->front()));
    }
    if (auto st = common::RunNamed(*conn, query.title, query.params(*p, api::request::UserId(c)),
                                   dbpg::QueryType::Select);
        !st) {
      query.failed(c, st.error());
      return;
    }
    Tabs tabs;
    // No row or an SQL NULL means no tabs, not an error: tabs stays empty and is answered as such.
    if (auto cell = conn->Vl(1, 1); conn->Count > 0 && cell && !cell->IsNull()) {
      auto decoded = global::DecodeJson<Tabs>(conn->Vls(1, 1));
      if (decoded.error) {
        response::Error(c, kBadResult, {WithErrors({*decoded.error})});
        return;
      }
      tabs = std::move(decoded.value);
    }
    std::string json;
    if (auto st = global::JsonKind<Tabs>::Write(json, tabs); !st) {
      response::Error(c, kBadResult, {WithErrors({st.error()})});
      return;
    }
    // The text is already JSON, so it goes in raw; encoding it again would turn it into a quoted
    // string.
    response::Default(c, std::nullopt, {response::WithRawResult(std::move(json))});
  };
}

}  // namespace tarvik::doc
