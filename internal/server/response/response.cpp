/*
 * Builds the JSON answer envelope from a list of options and sends it through the request's
 * AnswerContext. Each answer function puts its own options before the caller's, and the list is
 * applied in that order to a fresh Response, which is then encoded and written. Plain and notice
 * answers go through JSON and leave the handler chain running, while error answers go through
 * Abort, which ends it. The Send functions are thin forms of these that take plain texts and
 * errors in place of options. No state is kept between calls.
 */
#include "internal/server/response/response.h"

#include "pkg/global/json.h"

namespace tarvik::response {
namespace {

constexpr std::string_view kContentType = "application/json; charset=utf-8";

// Options are applied in order and the setters assign, so the last one to touch a field wins: own
// WithStatus(422) followed by a caller's WithStatus(400) gives 400.
Response Build(const Options& own, const Options& caller) {
  Response r;
  for (const auto& o : own) o(r);
  for (const auto& o : caller) o(r);
  return r;
}

void Write(AnswerContext& c, const Response& r) {
  auto body = Encode(r);
  if (!body) {
    // The answer still goes out with its status, with no body; the chain ends.
    c.RecordError(body.error().Message());
    c.WriteAnswer(r.status, kContentType, std::string());
    c.AbortChain();
    return;
  }
  // The encoded text is moved out of the Expected, so a large body is not copied here.
  c.WriteAnswer(r.status, kContentType, std::move(body).value());
}

Options Join(Options own, const Options& caller) {
  own.insert(own.end(), caller.begin(), caller.end());
  return own;
}

// An absent result adds no option, so the "result" key is left out; a result that holds JSON null
// is present and is written as null.
Options Notice(ResponseCode code, std::string_view msg, Result result) {
  Options own{WithCode(code), WithMessage(std::string(msg))};
  if (result) own.push_back(WithResult(std::move(*result)));
  return own;
}

}  // namespace

std::string_view CodeDescription(ResponseCode code) {
  switch (code) {
    case ResponseCode::CodeDefault: return "Обычное сообщение";
    case ResponseCode::CodeSuccess: return "Сообщение об удачном выполнении";
    case ResponseCode::CodeWarning: return "Предупреждение";
    case ResponseCode::CodeInfo: return "Информационное сообщение";
    case ResponseCode::CodeError: return "Возникла какая-то ошибка";
    case ResponseCode::CodeErrorConnect: return "Ошибка подключения к БД";
    case ResponseCode::CodeErrorQuery: return "Ошибка при выполнении запроса к БД";
    case ResponseCode::CodeErrorUnauthorized: return "Не авторизован";
    case ResponseCode::CodeErrorBodyEmpty: return "Отсутствует тело запроса";
    case ResponseCode::CodeErrorWrongParams: return "Переданы неверные параметры";
    case ResponseCode::CodeErrorWrongJson: return "Предоставлен недопустимый json";
    case ResponseCode::CodeErrorMaintenance: return "Активирован режим обслуживания";
  }
  // Reached only by a number cast to ResponseCode that matches no enumerator.
  return "";
}

// Only "code" is always written; empty msg and errors leave out their keys. Code 1000 with msg
// "ok" and nothing else gives {"code":1000,"msg":"ok"}.
global::Expected<std::string> Encode(const Response& r) {
  std::string out = "{\"code\":";
  out += std::to_string(static_cast<uint32_t>(r.code));
  if (!r.msg.empty()) {
    out += ",\"msg\":";
    global::AppendJsonString(out, r.msg);
  }
  if (!r.errors.empty()) {
    out += ",\"errors\":[";
    for (size_t i = 0; i < r.errors.size(); ++i) {
      if (i) out.push_back(',');
      global::AppendJsonString(out, r.errors[i]);
    }
    out.push_back(']');
  }
  // The raw text is pasted in unparsed, so it must already be one complete JSON value. It wins
  // whatever the order of the options, so a later WithResult does not displace it.
  if (r.raw_result) {
    out += ",\"result\":";
    out += *r.raw_result;
  } else if (r.result) {
    out += ",\"result\":";
    // On failure the half-built text is dropped and only the error is returned, so Write never
    // sends a truncated envelope.
    if (auto s = global::AppendJson(out, *r.result); !s) return s.error();
  }
  out.push_back('}');
  return out;
}

// Replaces earlier errors instead of adding to them, and an empty list clears them. A plain error
// A and a joined error of B and C give three entries: A, B, C.
Option WithErrors(std::vector<global::Error> errors) {
  return [errors = std::move(errors)](Response& r) {
    r.errors.clear();
    for (const auto& e : errors) {
      if (e.IsJoined()) {
        for (const auto& m : e.Members()) r.errors.push_back(m.Message());
      } else {
        r.errors.push_back(e.Message());
      }
    }
  };
}

Option WithErrorTexts(std::vector<std::string> texts) {
  return [texts = std::move(texts)](Response& r) { r.errors = texts; };
}

// {"a","b"} gives "a,b". A list with one empty text still counts as a text: it empties msg, and
// Encode then omits the key.
Option WithMessage(std::vector<std::string> texts) {
  return [texts = std::move(texts)](Response& r) {
    if (texts.empty()) return;
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i) joined.push_back(',');
      joined += texts[i];
    }
    r.msg = std::move(joined);
  };
}

Option WithMessage(std::string text) { return WithMessage(std::vector<std::string>{std::move(text)}); }
Option WithCode(ResponseCode code) { return [code](Response& r) { r.code = code; }; }
Option WithStatus(int status) { return [status](Response& r) { r.status = status; }; }
Option WithResult(boost::json::value result) {
  // Copies the stored value instead of moving it, so the same option can be applied more than
  // once.
  return [result = std::move(result)](Response& r) { r.result = result; };
}
Option WithRawResult(std::string json) {
  return [json = std::move(json)](Response& r) { r.raw_result = json; };
}

void JSON(AnswerContext& c, const Options& opts) { Write(c, Build({}, opts)); }

void Abort(AnswerContext& c, const Options& opts) {
  Response r = Build({}, opts);
  // The chain ends before the client check, so later handlers are stopped even when nothing is
  // written.
  c.AbortChain();
  if (c.ClientGone()) return;
  Write(c, r);
}

// Sets no message, so without a result or caller options the body is just {"code":0}.
void Default(AnswerContext& c, Result result, const Options& opts) {
  Options own{WithCode(ResponseCode::CodeDefault)};
  if (result) own.push_back(WithResult(std::move(*result)));
  JSON(c, Join(std::move(own), opts));
}
void Success(AnswerContext& c, std::string_view msg, Result result, const Options& opts) {
  JSON(c, Join(Notice(ResponseCode::CodeSuccess, msg, std::move(result)), opts));
}
void Warning(AnswerContext& c, std::string_view msg, Result result, const Options& opts) {
  JSON(c, Join(Notice(ResponseCode::CodeWarning, msg, std::move(result)), opts));
}
void Info(AnswerContext& c, std::string_view msg, Result result, const Options& opts) {
  JSON(c, Join(Notice(ResponseCode::CodeInfo, msg, std::move(result)), opts));
}
// Sets no status, so the answer goes out with Response's default of 200 unless the caller adds
// WithStatus; the failure shows in the code field.
void Error(AnswerContext& c, std::string_view msg, const Options& opts) {
  Abort(c, Join({WithCode(ResponseCode::CodeError), WithMessage(std::string(msg))}, opts));
}
void ErrorConnect(AnswerContext& c, const Options& opts) {
  Abort(c, Join({WithStatus(200), WithCode(ResponseCode::CodeErrorConnect), WithMessage(std::string(kMsgErrorConnect))}, opts));
}
void ErrorQuery(AnswerContext& c, const Options& opts) {
  Abort(c, Join({WithStatus(200), WithCode(ResponseCode::CodeErrorQuery), WithMessage(std::string(kMsgErrorQuery))}, opts));
}
void ErrorUnauthorized(AnswerContext& c, const Options& opts) {
  Abort(c, Join({WithStatus(401), WithCode(ResponseCode::CodeErrorUnauthorized), WithMessage(std::string(kMsgUnauthorized))}, opts));
}
void ErrorWrongParams(AnswerContext& c, std::string_view msg, const Options& opts) {
  Abort(c, Join({WithStatus(422), WithCode(ResponseCode::CodeErrorWrongParams), WithMessage(std::string(msg))}, opts));
}
void ErrorWrongJson(AnswerContext& c, const Options& opts) {
  Abort(c, Join({WithStatus(422), WithCode(ResponseCode::CodeErrorWrongJson), WithMessage(std::string(kMsgWrongJson))}, opts));
}
// The maintenance state travels twice: its msg as the envelope's message and the whole state as
// the result.
void ErrorMaintenance(AnswerContext& c, const MaintState& state, const Options& opts) {
  Abort(c, Join({WithStatus(200), WithCode(ResponseCode::CodeErrorMaintenance), WithMessage(state.msg), WithResult(common::ToJson(state))}, opts));
}

void SendNormal(AnswerContext& c, Result result) { Default(c, std::move(result)); }
void SendSuccess(AnswerContext& c, std::string_view msg, Result result) { Success(c, msg, std::move(result)); }
void SendWarning(AnswerContext& c, std::string_view msg, Result result) { Warning(c, msg, std::move(result)); }
void SendInfo(AnswerContext& c, std::string_view msg, Result result) { Info(c, msg, std::move(result)); }
void SendErr(AnswerContext& c, std::string_view msg, std::vector<global::Error> errors) {
  Error(c, msg, {WithErrors(std::move(errors))});
}
// With no texts the standard message from ErrorConnect stays, because WithMessage ignores an empty
// list; with texts, they replace it.
void SendErrConnect(AnswerContext& c, std::vector<std::string> texts) { ErrorConnect(c, {WithMessage(std::move(texts))}); }
void SendErrQuery(AnswerContext& c, std::vector<std::string> texts) { ErrorQuery(c, {WithMessage(std::move(texts))}); }
void SendErrWrongParams(AnswerContext& c, std::string_view msg, std::vector<global::Error> errors) {
  ErrorWrongParams(c, msg, {WithErrors(std::move(errors))});
}
void SendErrWrongJson(AnswerContext& c, std::vector<std::string> texts) { ErrorWrongJson(c, {WithMessage(std::move(texts))}); }

}  // namespace tarvik::response
