/*
 * Serves the registry preset routes. A handler reads the path values and the caller with
 * ReadTarget, decodes a body with ReadBody where the route takes one, and hands a single store
 * call to RunStore, which sends the answer. ReadTarget and ReadBody have already answered when
 * they return nothing, so the handler must then return at once or the request would be answered
 * twice. Sharing a preset puts an administrator check before these steps.
 */
#include "internal/server/api/v3/registry/registry.h"

#include <optional>

#include "internal/server/api/request/record.h"
#include "internal/server/api/request/request.h"
#include "internal/server/dbpg/registry.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/models/hard_filters.h"
#include "internal/server/response/response.h"
#include "internal/server/services/registry/service.h"
#include "pkg/fiber/deadline.h"
#include "pkg/global/convert.h"
#include "pkg/htmlsanitize/htmlsanitize.h"

namespace tarvik::api::v3::registry {
namespace {

namespace store = services::registry;
using response::WithErrors;

constexpr std::string_view kSharedAdminsOnly = "Недостаточно прав для работы с общими пресетами";
constexpr std::string_view kListFailed = "Ошибка получения пресетов";
constexpr std::string_view kCreateFailed = "Ошибка создания пресета";
constexpr std::string_view kReadFailed = "Ошибка получения пресета";
// Shared by the update, set-shared and set-default routes.
constexpr std::string_view kUpdateFailed = "Ошибка обновления пресета";
constexpr std::string_view kDeleteFailed = "Ошибка удаления пресета";
// The text of a store call that ran past its limit.
constexpr std::string_view kDeadlineExceeded = "context deadline exceeded";

// What a route reads before the body: the class, the preset (routes with ":presetId") and who
// calls. Answers and returns nothing when a path value does not read.
struct Target {
  int64_t classId = 0;
  // Stays empty on the routes that list or create; otherwise the canonical text from ParseUuid.
  std::string presetId;
  // Filled on every route, even where only its user id is passed on.
  store::Caller caller;
};

std::optional<Target> ReadTarget(httpserver::Context& c, const models::Validator& v, bool withPreset) {
  Target t;
  t.caller = {request::UserId(c), middleware::ContextIsAdmin(c)};
  const std::string classId = c.Param("classId");
  // Both tests are needed: 9223372036854775808 is all digits but one past the largest int64_t, so
  // it cannot be held in classId even if the tag accepts it.
  if (!v.Var(classId, "required,numeric") || global::ParseInt64(classId, t.classId) != std::errc()) {
    response::ErrorWrongParams(c, response::kMsgWrongParams);
    return std::nullopt;
  }
  if (withPreset) {
    auto id = ParseUuid(c.Param("presetId"));
    if (!id) {
      response::ErrorWrongParams(c, response::kMsgWrongParams, {WithErrors({id.error()})});
      return std::nullopt;
    }
    // The store gets the canonical text, so one preset sent in upper case, in braces or without
    // dashes is looked up under the same id.
    t.presetId = std::move(*id);
  }
  return t;
}

// The body as the payload record; answers 4006 (with the error when withError) on failure.
template <class T>
std::optional<T> ReadBody(httpserver::Context& c, bool withError) {
  auto body = global::DecodeRecordStrict<T>(c.Body());
  std::optional<global::Error> failure;
  if (!body) {
    // Only record types that declare kTypeName get the name and filter check. For the others this
    // branch is discarded at compile time, so they need no Name or HardFilter member.
    failure = body.error();
  } else if constexpr (requires { T::kTypeName; }) {
    if (auto st = models::CheckPreset(T::kTypeName, body->Name, body->HardFilter); !st) failure = st.error();
  }
  if (failure) {
    // withError decides only whether the cause is attached; the request is refused either way.
    response::ErrorWrongJson(c, withError ? response::Options{WithErrors({*failure})} : response::Options{});
    return std::nullopt;
  }
  return std::move(*body);
}

// Runs one store call on the pool of the request's database under the limit and answers it.
template <class Call>
void RunStore(httpserver::Context& c, const settings::Config& config, std::chrono::milliseconds limit,
              std::string_view failed, Call&& call) {
  // The database follows from the host name of the request, so the same route can work on
  // different databases.
  auto pool = dbpg::GetPool(config.GetDatabaseId(c.Host()));
  if (!pool) {
    response::ErrorConnect(c, {WithErrors({pool.error()})});
    return;
  }
  // Declared before the service and kept in this scope, because the service works with its token
  // and the error branch below still asks whether it expired.
  fiber::Deadline deadline(c.StopToken(), limit);
  store::Service service(*pool, deadline.Token());
  auto result = call(service);
  if (!result) {
    // Expiry is looked at only after a failed call, so a result that arrives late is still
    // answered as a success. When the limit did run out, the fixed deadline text leads and the
    // store's own error goes along with it; otherwise that error is reported unchanged.
    const global::Error error = deadline.Expired() ? global::Error(std::string(kDeadlineExceeded), result.error())
                                                   : result.error();
    response::Error(c, failed, {WithErrors({error})});
    return;
  }
  // The result type picks the answer at compile time: a single preset goes out as a record,
  // anything else is written as a list of presets. A new store call must therefore return one of
  // these two shapes.
  if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, models::HardFilterPreset>) {
    request::AnswerRecord(c, *result);
  } else {
    std::string json;
    // The list is written to a string before anything is answered, so a failure to write it can
    // still be reported as an error.
    if (auto st = global::JsonKind<std::vector<models::HardFilterPreset>>::Write(json, *result); !st) {
      response::Error(c, failed, {WithErrors({st.error()})});
      return;
    }
    // The string is JSON already, so it goes in as a raw result and not as a text value to be
    // encoded.
    response::Default(c, std::nullopt, {response::WithRawResult(std::move(json))});
  }
}

}  // namespace

httpserver::Handler ListPresets(common::IProgram& program, std::chrono::milliseconds limit) {
  const auto& config = program.Config();
  const auto& v = program.Validate();
  // Capturing by reference needs Config() and Validate() to return references to objects that
  // outlive the handler. The limit is copied because the parameter is gone once ListPresets
  // returns. The other handlers below follow the same pattern.
  return [&config, &v, limit](httpserver::Context& c) {
    auto t = ReadTarget(c, v, false);
    if (!t) return;
    // List and create pass only the user id; the routes that work on one preset pass the whole
    // caller, with the administrator flag.
    RunStore(c, config, limit, kListFailed, [&](store::Service& s) { return s.ListPresets(t->classId, t->caller.userId); });
  };
}

httpserver::Handler CreatePreset(common::IProgram& program, std::chrono::milliseconds limit) {
  const auto& config = program.Config();
  const auto& v = program.Validate();
  return [&config, &v, limit](httpserver::Context& c) {
    auto t = ReadTarget(c, v, false);
    if (!t) return;
    auto body = ReadBody<models::CreatePresetPayload>(c, true);
    if (!body) return;
    // CheckPreset sees the name as it was sent, while the store gets the sanitised text, which may
    // differ from the one checked.
    const std::string name = htmlsanitize::UGC(body->Name);
    RunStore(c, config, limit, kCreateFailed, [&](store::Service& s) {
      return s.CreatePreset(t->classId, name, *body->HardFilter, t->caller.userId);
    });
  };
}

httpserver::Handler ReadPreset(common::IProgram& program, std::chrono::milliseconds limit) {
  const auto& config = program.Config();
  const auto& v = program.Validate();
  return [&config, &v, limit](httpserver::Context& c) {
    auto t = ReadTarget(c, v, true);
    if (!t) return;
    RunStore(c, config, limit, kReadFailed, [&](store::Service& s) { return s.ReadPreset(t->classId, t->presetId, t->caller); });
  };
}

httpserver::Handler UpdatePreset(common::IProgram& program, std::chrono::milliseconds limit) {
  const auto& config = program.Config();
  const auto& v = program.Validate();
  return [&config, &v, limit](httpserver::Context& c) {
    auto t = ReadTarget(c, v, true);
    if (!t) return;
    // The only body route that passes false: a bad body is answered here without the cause.
    auto body = ReadBody<models::UpdatePresetPayload>(c, false);
    if (!body) return;
    const std::string name = htmlsanitize::UGC(body->Name);
    RunStore(c, config, limit, kUpdateFailed, [&](store::Service& s) {
      return s.UpdatePreset(t->classId, name, *body->HardFilter, t->presetId, t->caller);
    });
  };
}

httpserver::Handler DeletePreset(common::IProgram& program, std::chrono::milliseconds limit) {
  const auto& config = program.Config();
  const auto& v = program.Validate();
  return [&config, &v, limit](httpserver::Context& c) {
    auto t = ReadTarget(c, v, true);
    if (!t) return;
    RunStore(c, config, limit, kDeleteFailed,
             [&](store::Service& s) { return s.DeletePreset(t->classId, t->presetId, t->caller); });
  };
}

httpserver::Handler SetSharedPreset(common::IProgram& program, std::chrono::milliseconds limit) {
  const auto& config = program.Config();
  const auto& v = program.Validate();
  return [&config, &v, limit](httpserver::Context& c) {
    // Tested before the path is read, so a caller who is not an administrator gets this refusal
    // even when the class or preset id is malformed.
    if (!middleware::ContextIsAdmin(c)) {
      response::Error(c, kSharedAdminsOnly);
      return;
    }
    auto t = ReadTarget(c, v, true);
    if (!t) return;
    auto body = ReadBody<models::SetSharedPresetPayload>(c, true);
    if (!body) return;
    RunStore(c, config, limit, kUpdateFailed,
             [&](store::Service& s) { return s.SetSharedPreset(t->classId, body->Shared, t->presetId, t->caller); });
  };
}

// Makes no administrator test, unlike SetSharedPreset; the caller's id and administrator flag go
// to the store with the new value.
httpserver::Handler SetDefaultPreset(common::IProgram& program, std::chrono::milliseconds limit) {
  const auto& config = program.Config();
  const auto& v = program.Validate();
  return [&config, &v, limit](httpserver::Context& c) {
    auto t = ReadTarget(c, v, true);
    if (!t) return;
    auto body = ReadBody<models::SetDefaultPresetPayload>(c, true);
    if (!body) return;
    RunStore(c, config, limit, kUpdateFailed,
             [&](store::Service& s) { return s.SetDefaultPreset(t->classId, body->Default, t->presetId, t->caller); });
  };
}

}  // namespace tarvik::api::v3::registry
