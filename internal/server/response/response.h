#pragma once
// The JSON answer envelope {code, msg, errors, result} of every API answer, its options and the
// answer functions. Plain and notice answers go on through the handler chain; error answers end
// it and are not written to a client that has gone.

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/maint_state.h"
#include "internal/server/response/context.h"
#include "pkg/global/error.h"

namespace tarvik::response {

enum class ResponseCode : uint32_t {
  CodeDefault = 0,
  CodeSuccess = 1000,
  CodeWarning = 2000,
  CodeInfo = 3000,
  CodeError = 4000,
  CodeErrorConnect = 4001,
  CodeErrorQuery = 4002,
  CodeErrorUnauthorized = 4003,
  CodeErrorBodyEmpty = 4004,
  CodeErrorWrongParams = 4005,
  CodeErrorWrongJson = 4006,
  CodeErrorMaintenance = 4007,
};

// The description the API documents give for a code.
std::string_view CodeDescription(ResponseCode code);

inline constexpr std::string_view kMsgErrorConnect = "Возникла ошибка при подключении к базе данных";
inline constexpr std::string_view kMsgErrorQuery = "Возникла ошибка при выполнении запроса";
inline constexpr std::string_view kMsgUnauthorized = "Не авторизован";
inline constexpr std::string_view kMsgWrongJson = "Предоставлен недопустимый json";
inline constexpr std::string_view kMsgWrongParams = "Переданы неверные параметры";

struct Response {
  int status = 200;
  ResponseCode code = ResponseCode::CodeDefault;
  std::string msg;
  std::vector<std::string> errors;
  // Written whenever given, also when empty or null.
  std::optional<boost::json::value> result;
  // A result already in JSON text (large answers written by a streaming writer); wins over result.
  std::optional<std::string> raw_result;
};

// Renders the envelope; fails when the result holds a value JSON cannot represent.
global::Expected<std::string> Encode(const Response& r);

using common::MaintState;

using Option = std::function<void(Response&)>;
using Options = std::vector<Option>;

// Errors becomes their texts; a joined error gives one entry per member (one level deep).
Option WithErrors(std::vector<global::Error> errors);
Option WithErrorTexts(std::vector<std::string> texts);
// With at least one text, msg becomes the texts joined by ","; with none it stays.
Option WithMessage(std::vector<std::string> texts);
Option WithMessage(std::string text);
Option WithCode(ResponseCode code);
Option WithStatus(int status);
Option WithResult(boost::json::value result);
Option WithRawResult(std::string json);

// Writers.
void JSON(AnswerContext& c, const Options& opts);
void Abort(AnswerContext& c, const Options& opts);

using Result = std::optional<boost::json::value>;

// Answer functions: their own options first, then the caller's.
void Default(AnswerContext& c, Result result = std::nullopt, const Options& opts = {});
void Success(AnswerContext& c, std::string_view msg, Result result = std::nullopt, const Options& opts = {});
void Warning(AnswerContext& c, std::string_view msg, Result result = std::nullopt, const Options& opts = {});
void Info(AnswerContext& c, std::string_view msg, Result result = std::nullopt, const Options& opts = {});
void Error(AnswerContext& c, std::string_view msg, const Options& opts = {});
void ErrorConnect(AnswerContext& c, const Options& opts = {});
void ErrorQuery(AnswerContext& c, const Options& opts = {});
void ErrorUnauthorized(AnswerContext& c, const Options& opts = {});
void ErrorWrongParams(AnswerContext& c, std::string_view msg, const Options& opts = {});
void ErrorWrongJson(AnswerContext& c, const Options& opts = {});
void ErrorMaintenance(AnswerContext& c, const MaintState& state, const Options& opts = {});

void SendNormal(AnswerContext& c, Result result);
void SendSuccess(AnswerContext& c, std::string_view msg, Result result);
void SendWarning(AnswerContext& c, std::string_view msg, Result result);
void SendInfo(AnswerContext& c, std::string_view msg, Result result);
void SendErr(AnswerContext& c, std::string_view msg, std::vector<global::Error> errors = {});
void SendErrConnect(AnswerContext& c, std::vector<std::string> texts = {});
void SendErrQuery(AnswerContext& c, std::vector<std::string> texts = {});
void SendErrWrongParams(AnswerContext& c, std::string_view msg, std::vector<global::Error> errors = {});
void SendErrWrongJson(AnswerContext& c, std::vector<std::string> texts = {});

}  // namespace tarvik::response
