/*
 * Turns log entries into Telegram messages and posts them as JSON through HttpClient. The
 * factories apply the options and then check the token with getMe, so a hook is handed out only
 * after the server has answered ok. Fire formats the entry in the calling thread and then sends it
 * there or from a detached thread, depending on the sync setting. The settings sit behind a shared
 * mutex and are read through the accessors, so they may change while sends are running.
 */
#include "gopkg/telegramhook/telegramhook.h"

#include <boost/json.hpp>
#include <iostream>
#include <mutex>
#include <thread>

#include "pkg/global/json.h"

namespace tarvik::telegramhook {
namespace {

namespace json = boost::json;
using global::Error;
using global::Status;

constexpr std::string_view kErrorResponse = "Received error response from Telegram API";

// A level without a case gets an empty label, and its message then starts with "@".
std::string_view Label(logging::Level level) {
  switch (level) {
    case logging::Level::Panic: return "<b>PANIC</b>";
    case logging::Level::Fatal: return "<b>FATAL</b>";
    case logging::Level::Error: return "<b>ERROR</b>";
    case logging::Level::Warn: return "<b>WARNING</b>";
    case logging::Level::Info: return "<b>INFO</b>";
    case logging::Level::Debug: return "<b>DEBUG</b>";
    default: return "";
  }
}

// Goes through the input once, so the ampersands of the entities it writes are not escaped again.
std::string EscapeHtml(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

// The answer record again as JSON, one tab per level of indentation.
void AppendIndented(std::string& out, const json::value& v, int depth) {
  // Depth counts the tabs of the line holding the closing bracket; members sit one deeper. At
  // depth 0 a one-member object gives a bare brace, the member after one tab, and a bare closing
  // brace. Empty objects and arrays go to AppendJson together with the scalars, so they are not
  // spread over lines.
  auto indent = [&](int d) { out.append(size_t(d), '\t'); };
  if (v.is_object() && !v.get_object().empty()) {
    out += "{\n";
    size_t i = 0;
    for (const auto& kv : v.get_object()) {
      indent(depth + 1);
      global::AppendJsonString(out, kv.key());
      out += ": ";
      AppendIndented(out, kv.value(), depth + 1);
      // The count is raised before the comparison: with two members the first tests 1 < 2 and gets
      // a comma, the second tests 2 < 2 and gets only the line break.
      out += ++i < v.get_object().size() ? ",\n" : "\n";
    }
    indent(depth);
    out += "}";
  } else if (v.is_array() && !v.get_array().empty()) {
    out += "[\n";
    const auto& a = v.get_array();
    for (size_t i = 0; i < a.size(); ++i) {
      indent(depth + 1);
      AppendIndented(out, a[i], depth + 1);
      out += i + 1 < a.size() ? ",\n" : "\n";
    }
    indent(depth);
    out += "]";
  } else {
    (void)global::AppendJson(out, v);
  }
}

// Reads the answer record; the error text of a refusal (without the JSON copy).
global::Expected<json::object> ReadAnswer(const std::string& body) {
  // With an error code passed in, malformed JSON is reported through it rather than thrown.
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec || !v.is_object()) return Error("reading Telegram API answer: " + (ec ? ec.message() : "not an object"));
  return v.get_object();
}

// Both details are optional: a missing or wrongly typed one is left out and the fixed text still
// stands.
std::string RefusalText(const json::object& answer) {
  std::string text(kErrorResponse);
  if (auto* code = answer.if_contains("error_code"); code && code->is_number())
    text += " (error code " + std::to_string(code->to_number<int64_t>()) + ")";
  if (auto* d = answer.if_contains("description"); d && d->is_string()) text += ": " + std::string(d->get_string());
  return text;
}

// A missing or non-boolean "ok" counts as a refusal. The HTTP status is not consulted; the body
// alone decides.
bool AnswerOk(const json::object& answer) {
  auto* ok = answer.if_contains("ok");
  return ok && ok->is_bool() && ok->get_bool();
}

}  // namespace

// Zero or a negative value leaves the client's own time-out in place instead of clearing it.
Option WithTimeout(std::chrono::milliseconds timeout) {
  return [timeout](TelegramHook& h) {
    if (timeout.count() > 0) h.Client().SetTimeout(timeout);
  };
}

Option WithLevel(logging::Level level) {
  return [level](TelegramHook& h) { h.SetLevel(level); };
}

global::Expected<std::shared_ptr<TelegramHook>> NewTelegramHookWithClient(std::string appName, std::string authToken,
                                                                          std::string chatId, std::string threadId,
                                                                          HttpClient client, std::vector<Option> options) {
  // The constructor is private and open to this friend only, so std::make_shared could not call
  // it.
  std::shared_ptr<TelegramHook> hook(new TelegramHook(std::move(client)));
  hook->appName_ = std::move(appName);
  hook->authToken_ = std::move(authToken);
  hook->chatId_ = std::move(chatId);
  hook->threadId_ = std::move(threadId);
  // Options run before the token check, so a time-out set here also limits the getMe request. With
  // a failed check the only owner goes out of scope and the hook is destroyed.
  for (const auto& option : options) option(*hook);
  if (Status st = hook->VerifyToken(); !st) return st.error();
  return hook;
}

global::Expected<std::shared_ptr<TelegramHook>> NewTelegramHook(std::string appName, std::string authToken,
                                                                std::string chatId, std::string threadId,
                                                                std::vector<Option> options) {
  return NewTelegramHookWithClient(std::move(appName), std::move(authToken), std::move(chatId), std::move(threadId),
                                   HttpClient(), std::move(options));
}

Status TelegramHook::VerifyToken() const {
  auto response = client_.Get(ApiEndpoint() + "/getMe");
  if (!response) return response.error();
  auto answer = ReadAnswer(response->body);
  if (!answer) return answer.error();
  if (AnswerOk(*answer)) return {};
  // Unlike Send, this adds the whole answer, indented, below the refusal text.
  std::string text = RefusalText(*answer) + "\n";
  AppendIndented(text, *answer, 0);
  return Error(text);
}

// Derived from the current threshold at each call, so a later SetLevel shows up the next time this
// is called.
std::vector<logging::Level> TelegramHook::Levels() const { return logging::LevelsFrom(Level()); }

std::string TelegramHook::MessageText(const logging::Entry& entry) const {
  std::string text = std::string(Label(entry.level)) + "@" + AppName() + " - " + entry.message;
  if (entry.fields.empty()) return text;
  auto fields = entry.fields;
  // Works on a copy because the entry is const. The stable sort keeps fields with equal keys in
  // their logged order: b=1, a=2, a=3 comes out as a=2, a=3, b=1.
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  text += "\n<pre>";
  for (const auto& f : fields) text += "\n" + EscapeHtml("\t" + f.key + ": " + f.value);
  text += "\n</pre>";
  return text;
}

Status TelegramHook::Send(const std::string& text) const {
  json::object request;
  request["chat_id"] = ChatId();
  // The thread id is sent only when set; without it the request names just the chat.
  if (std::string thread = ThreadId(); !thread.empty()) request["message_thread_id"] = thread;
  request["text"] = text;
  request["parse_mode"] = "HTML";
  auto body = global::ToJson(request);
  if (!body) return body.error();
  auto response = client_.PostJson(ApiEndpoint() + "/sendMessage", *body);
  if (!response) {
    std::cerr << "Encountered error when issuing request to Telegram API, " << response.error().Message() << std::endl;
    return response.error();
  }
  auto answer = ReadAnswer(response->body);
  if (!answer) return answer.error();
  if (AnswerOk(*answer)) return {};
  return Error(RefusalText(*answer));
}

// Needs the hook to be owned by a shared_ptr, as the factories arrange, because the asynchronous
// path calls shared_from_this. In synchronous mode the caller gets the result of the send;
// otherwise success is returned without waiting for it.
Status TelegramHook::Fire(const logging::Entry& entry) {
  std::string text = MessageText(entry);
  if (Sync()) {
    Status st = Send(text);
    if (!st) std::cerr << "Unable to send message, " << st.error().Message() << std::endl;
    return st;
  }
  // The thread owns the text and a reference to the hook, so neither the entry nor the caller's
  // pointer has to outlive this call.
  std::thread([self = shared_from_this(), text = std::move(text)] { (void)self->Send(text); }).detach();
  return {};
}

// Getters share the lock and return copies, which stay valid after it is released; setters take it
// exclusively. Each call locks for itself, so two getters in a row may see values from before and
// after a change. A setter must not be called with the mutex already held.
#define TARVIK_ACCESSOR(Get, Set, Type, member)     \
  Type TelegramHook::Get() const {                  \
    std::shared_lock lock(mutex_);                  \
    return member;                                  \
  }                                                 \
  void TelegramHook::Set(Type v) {                  \
    std::unique_lock lock(mutex_);                  \
    member = std::move(v);                          \
  }
TARVIK_ACCESSOR(AppName, SetAppName, std::string, appName_)
TARVIK_ACCESSOR(AuthToken, SetAuthToken, std::string, authToken_)
TARVIK_ACCESSOR(ChatId, SetChatId, std::string, chatId_)
TARVIK_ACCESSOR(ThreadId, SetThreadId, std::string, threadId_)
TARVIK_ACCESSOR(Level, SetLevel, logging::Level, level_)
TARVIK_ACCESSOR(Sync, SetSync, bool, sync_)
#undef TARVIK_ACCESSOR

std::string TelegramHook::ApiEndpoint() const { return client_.ApiBase() + "/bot" + AuthToken(); }

}  // namespace tarvik::telegramhook
