#include "internal/server/doc/select_tabs.h"

#include <vector>

#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/common/save_param.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/models/card_edit.h"
#include "internal/server/response/response.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;
using Tabs = std::vector<models::TabItem>;

constexpr std::string_view kTitle = "Список вкладок для списков выбора";
constexpr std::string_view kFailed = "Ошибка при получении списка вкладок";
constexpr std::string_view kBadResult = "Некорректный json из процедуры обработки";

}  // namespace

httpserver::Handler GetTabs(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto p = common::DecodeSaveParam(c.Body());
    if (!p) {
      response::ErrorWrongJson(c, {WithErrors({p.error()})});
      return;
    }
    auto conn = api::request::Connect(c, config);
    if (!conn) return;
    const dbpg::ParamMap params{{"id_prmt", p->IdPrmt},
                                {"id_obj", p->IdObj},
                                {"id_row", p->IdRow},
                                {"id_col", p->IdCol},
                                {"userid", api::request::UserId(c)}};
    if (auto st = common::RunNamed(*conn, kTitle, params, dbpg::QueryType::Select); !st) {
      response::ErrorQuery(c, {response::WithMessage(std::string(kFailed)), WithErrors({st.error()})});
      return;
    }
    Tabs tabs;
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
    response::Default(c, std::nullopt, {response::WithRawResult(std::move(json))});
  };
}

}  // namespace tarvik::doc
