#include "internal/server/api/v2/documents/hard_filters.h"

#include <optional>

#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/models/hard_filters.h"
#include "internal/server/response/response.h"
#include "pkg/htmlsanitize/htmlsanitize.h"

namespace tarvik::api::documents {
namespace {

using response::WithErrors;

constexpr std::string_view kPersonalTitle = "Сохранение сложных фильтров";
constexpr std::string_view kCommonTitle = "Сохранение общих сложных фильтров";
// What a removal stores.
constexpr std::string_view kEmptyFilter = "{}";

// One registry route: its store text, whether the filter is the caller's (the text then gets
// :userId) and what success says. A save stores the posted filter and its name; a removal the
// empty filter.
struct Route {
  std::string_view title;
  bool personal;
  std::string_view done;
};

constexpr Route kSave{kPersonalTitle, true, "Сохранение расширенных фильтров выполнено успешно"};
constexpr Route kDelete{kPersonalTitle, true, "Удаление расширенных фильтров выполнено успешно"};
constexpr Route kSaveCommon{kCommonTitle, false, "Сохранение общих расширенных фильтров выполнено успешно"};
constexpr Route kDeleteCommon{kCommonTitle, false, "Удаление общих расширенных фильтров выполнено успешно"};

// The body with its rules, and the class as a 64-bit integer: a class that passes "numeric" as
// a fraction is no class either. Answers 4006 with the error on failure.
template <class Payload>
std::optional<std::pair<Payload, int64_t>> Bind(httpserver::Context& c, const models::Validator& v) {
  auto fail = [&](const global::Error& e) {
    response::ErrorWrongJson(c, {WithErrors({e})});
    return std::nullopt;
  };
  auto body = global::DecodeRecordStrict<Payload>(c.Body());
  if (!body) return fail(body.error());
  if (auto st = v.Validate(*body); !st) return fail(st.error());
  auto classId = models::ParseId(body->IdCls);
  if (!classId) return fail(classId.error());
  return std::pair{std::move(*body), *classId};
}

template <class Payload>
httpserver::Handler Flow(common::IProgram& program, Route route) {
  const auto& config = program.Config();
  const auto& v = program.Validate();
  return [&config, &v, route](httpserver::Context& c) {
    const std::string userId = request::UserId(c);
    auto bound = Bind<Payload>(c, v);
    if (!bound) return;
    auto& [body, classId] = *bound;
    dbpg::ParamMap params{{"id", body.Id}, {"id_cls", classId}};
    if (route.personal) params.emplace("userId", userId);
    // A removal runs the save's text, which reads :name too: it gets the empty name.
    if constexpr (requires { body.HardFilter; }) {
      params.emplace("name", htmlsanitize::UGC(body.Name));
    } else {
      params.emplace("name", "");
    }
    auto conn = request::Connect(c, config);
    if (!conn) return;
    if constexpr (requires { body.HardFilter; }) {
      std::string json;
      if (auto st = global::JsonKind<models::OptionalHardFilter>::Write(json, body.HardFilter); !st) {
        response::Error(c, response::kMsgWrongJson, {WithErrors({st.error()})});
        return;
      }
      params.emplace("hfilter", std::move(json));
    } else {
      params.emplace("hfilter", kEmptyFilter);
    }
    if (auto st = common::RunNamed(*conn, route.title, params, dbpg::QueryType::Detect); !st) {
      response::SendErrQuery(c, {st.error().Message()});
      return;
    }
    response::Success(c, route.done);
  };
}

}  // namespace

httpserver::Handler RegistrySaveHardFilter(common::IProgram& program) {
  return Flow<models::RegistrySaveHardFilterPayload>(program, kSave);
}
httpserver::Handler RegistryDeleteHardFilter(common::IProgram& program) {
  return Flow<models::RegistryDeleteHardFilterPayload>(program, kDelete);
}
httpserver::Handler RegistrySaveCommonHardFilter(common::IProgram& program) {
  return Flow<models::RegistrySaveHardFilterPayload>(program, kSaveCommon);
}
httpserver::Handler RegistryDeleteCommonHardFilter(common::IProgram& program) {
  return Flow<models::RegistryDeleteCommonHardFilterPayload>(program, kDeleteCommon);
}

}  // namespace tarvik::api::documents
