/*
 * Builds the handlers that save one parameter or a batch. A single save is decoded, stamped with
 * the caller's id, unwrapped and serialised before any connection is taken. Then come the optional
 * lock, an integration if one is registered, the confirmation question and the named save, in that
 * order, and each of them can end the request. Results pass through one shared policy, and a
 * refusal with a user message leads to a second save on the other connection.
 */
#include "internal/server/doc/save_param.h"

#include "internal/server/api/request/outcome.h"
#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/common/result_protocol.h"
#include "internal/server/common/save_param.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/menu_doc.h"
#include "internal/server/ext1c/agent_settings.h"
#include "internal/server/ext1c/ovns_example.h"
#include "internal/server/doc/param_config.h"
#include "internal/server/doc/param_lock.h"
#include "internal/server/doc/resave.h"
#include "internal/server/doc/save_confirm.h"
#include "internal/server/response/response.h"
#include "internal/server/services/ext/counterparty_fill.h"
#include "internal/server/services/ext/save_params.h"
#include "internal/server/services/ext/workbook_import.h"
#include "pkg/global/convert.h"
#include "pkg/logging/logging.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;

constexpr std::string_view kForbidden = "Запрещено сохранение";
constexpr std::string_view kParamFailed = "Ошибка при изменении параметра";
constexpr std::string_view kValueFailed = "Ошибка при изменении значения";

// A value picked from a selection list arrives as its row's id object: the row's "value" is
// saved, unless the row may not be selected. False for such a row.
bool UnwrapSelection(common::SaveParam& p) {
  // Scalars, arrays, null and the empty object are saved as they came.
  if (!p.Value.is_object() || p.Value.get_object().empty()) return true;
  const auto& row = p.Value.get_object();
  // Only a boolean true refuses the row; a text "true" or a number does not.
  if (const auto* n = row.if_contains("notselectable"); n && n->is_bool() && n->get_bool()) return false;
  const auto* value = row.if_contains("value");
  boost::json::value inner = value ? *value : boost::json::value();
  // The inner value is copied out first because row and value point into p.Value, which this
  // assignment replaces. {"id": 5, "value": "A"} becomes "A", and a row without "value" becomes
  // null.
  p.Value = std::move(inner);
  return true;
}

}  // namespace

const Integrations& FixedIntegrations() {
  // Built once, on the first call, and shared from then on. An entry that returns nullopt leaves
  // the request answered by the function it called, while the two agent entries pass on whatever
  // text they get.
  static const Integrations fixed = {
      {"20003221",
       [](IntegrationCall& call) -> std::optional<std::string> {
         services::ext::CreateObjectsFromXSLX(call.c, call.main, call.program.Config(), call.docId, call.userId);
         return std::nullopt;
       }},
      {"20000090",
       [](IntegrationCall& call) -> std::optional<std::string> {
         services::ext::FillKntByInnOrOgrn(call.c, call.main, call.second, call.docId, call.userId);
         return std::nullopt;
       }},
      {"20004065",
       [](IntegrationCall& call) -> std::optional<std::string> {
         ext1c::OvnsFillExample(call.c, call.main, call.docId, call.userId);
         return std::nullopt;
       }},
      {"20004535", [](IntegrationCall& call) { return ext1c::AgentGetStatus(call.program, call.docId, call.c, call.main); }},
      {"20010841", [](IntegrationCall& call) { return ext1c::AgentSetSettings(call.program, call.docId, call.c, call.main); }},
  };
  return fixed;
}

httpserver::Handler SaveParam(common::IProgram& program) { return doc::SaveParam(program, FixedIntegrations()); }

httpserver::Handler SaveParam(common::IProgram& program, Integrations integrations) {
  // program is held by reference and must outlive the handler; the integrations belong to the
  // handler and are only read by requests.
  return [&program, integrations = std::move(integrations)](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    auto p = common::DecodeSaveParam(c.Body());
    if (!p) {
      response::ErrorWrongJson(c, {WithErrors({p.error()})});
      return;
    }
    // Overwrites any user id from the body. This and the unwrapping must come before the JSON is
    // made, since the save sends that text and not p.
    p->UserId = userId;
    if (!UnwrapSelection(*p)) {
      response::Error(c, kForbidden);
      return;
    }
    auto json = common::SaveParamJson(*p);
    if (!json) {
      response::ErrorWrongJson(c, {WithErrors({json.error()})});
      return;
    }
    const std::string databaseId = program.Config().GetDatabaseId(c.Host());
    auto conns = dbpg::NewConnections({}, databaseId, 2);
    if (!conns) {
      response::ErrorConnect(c, {WithErrors({conns.error()})});
      return;
    }
    dbpg::Conn& main = (*conns)[0];
    dbpg::Conn& second = (*conns)[1];
    // A configuration that cannot be loaded counts as empty.
    const common::ConfigParam config = GetParamCP(global::ToInt64(p->IdPrmt), main).value;
    // Declared after the connections, so it is destroyed before them on every return, while main
    // is still leased.
    ParamLock lock(main, databaseId, {.lock = "param_lock", .unlock = "param_unlock", .category = "doc"},
                   {{"id_obj", p->IdObj}, {"id_prmt", p->IdPrmt}, {"user_id", p->UserId}}, p->IdObj, p->IdPrmt,
                   program.StructuredLogger());
    // The lock is tried only when the configuration asks for it. After a failed Take nothing more
    // is written here, as it was handed c.
    if (config.OneClick.Lock && !lock.Take(c)) return;

    // The menu callback captures locals by reference, so the policy must not outlive this request.
    // A menu error gives no menu and does not fail the save.
    const common::ResultPolicy policy{.notices = true, .menu = [&]() -> std::optional<std::vector<common::MenuDoc>> {
                                        auto m = GetMenuDoc(main, second, "", userId, p->IdObj);
                                        if (!m.error.empty()) return std::nullopt;
                                        return std::move(m.menu);
                                      }};
    // Checked before the confirmation, so an integrated parameter is never asked about and the
    // named save does not run. Keys are compared as text: "020003221" does not match "20003221".
    if (auto it = integrations.find(p->IdPrmt); it != integrations.end()) {
      IntegrationCall call{program, c, p->IdObj, userId, main, second};
      if (auto text = it->second(call)) api::request::AnswerOutcome(c, common::ReadResult(*text, p->IdObj, policy));
      return;
    }
    // A request already marked as confirmed skips the lookup. Otherwise a question is the whole
    // answer and nothing is saved; the save happens when a request comes with Confirm set.
    if (!p->Confirm) {
      if (auto q = SaveParamConfirm(main, *p); q.ask) {
        response::Default(c, boost::json::object{{"confirmText", q.question}});
        return;
      }
    }
    if (auto st = common::RunNamed(main, "doc SaveParametr", {{"jsonParam", *json}}, dbpg::QueryType::Select); !st) {
      // message points into st, which lives until the end of the whole if statement, so it is
      // still valid during the second save. Other database errors are answered with the fixed text
      // alone.
      if (const std::string* message = UserMessage(st.error()))
        ResaveAfterMessage(c, second, *p, *message, p->IdObj);
      else
        response::Error(c, kParamFailed);
      return;
    }
    auto cell = main.Vl(1, 1);
    // No row or NULL counts as a failed save here, unlike the second save, which reads the same
    // case as an empty result.
    if (main.Count == 0 || !cell || cell->IsNull()) {
      response::Error(c, kValueFailed);
      return;
    }
    api::request::AnswerOutcome(c, common::ReadResult(main.Vls(1, 1), p->IdObj, policy));
  };
}

httpserver::Handler SaveParams(common::IProgram&) {
  return [](httpserver::Context& c) {
    auto batch = services::ext::DecodeSaveParams(c.Body());
    if (!batch) {
      response::ErrorWrongJson(c, {WithErrors({batch.error()})});
      return;
    }
    // Set after decoding, so the caller's id replaces any that the body gave, and before the batch
    // is handed on together with c.
    batch->UserId = api::request::UserId(c);
    services::ext::SaveParametersByStruct(c, *batch);
  };
}

}  // namespace tarvik::doc
