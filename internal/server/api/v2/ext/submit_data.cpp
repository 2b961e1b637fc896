/*
 * Takes an agent's answer over HTTP, checks its key against the database and hands the raw body to
 * the submit pool for storing. The handler reads only the key and the entry id from the JSON; the
 * task gets the body as it came. The reply means that the answer was queued, not that it was
 * saved: the task runs apart from the request, and its failure reaches only the log.
 */
#include <spdlog/spdlog.h>

#include <boost/json/object.hpp>

#include "internal/server/api/v2/ext/ext.h"
#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/ext1c/save_answer.h"
#include "internal/server/response/response.h"
#include "pkg/httpserver/context.h"
#include "pkg/fiber/blocking.h"
#include "pkg/global/json.h"
#include "pkg/workerpool/workerpool.h"

namespace tarvik::api::ext {
namespace {

namespace json = boost::json;
using response::WithErrors;

constexpr std::string_view kKeyCheckFailed = "Возникла ошибка при проверке ключа";

// The text at the path of members; an error naming the path unless it is a JSON string.
global::Expected<std::string> TextAt(const json::value& v, std::initializer_list<std::string_view> path) {
  const json::value* at = &v;
  std::string name;
  for (auto key : path) {
    if (!name.empty()) name += ".";
    name += key;
    at = at->is_object() ? at->get_object().if_contains(key) : nullptr;
    // The name grows with the path, so the error shows how far the search got: without "params" it
    // says "params is missing", and with a "params" that is no object it says "params.id_seq is
    // missing".
    if (!at) return global::Error("json: " + name + " is missing");
  }
  if (!at->is_string()) return global::Error("json: " + name + " is not a string");
  return std::string(at->get_string());
}

}  // namespace

httpserver::Handler SubmitData(common::IProgram& program) {
  auto log = program.Logger();
  return [&program, log](httpserver::Context& c) {
    const std::string& body = c.Body();
    log->debug("Данные от агента длинной = {}", body.size());
    auto parsed = global::ParseJson(body);
    if (!parsed) return response::ErrorWrongJson(c, {WithErrors({parsed.error()})});
    auto key = TextAt(*parsed, {"key"});
    if (!key) return response::ErrorWrongJson(c, {WithErrors({key.error()})});
    auto idSeq = TextAt(*parsed, {"params", "id_seq"});
    if (!idSeq) return response::ErrorWrongJson(c, {WithErrors({idSeq.error()})});
    log->debug("Данные от агента idSeq = {}", *idSeq);

    // Taken outside the connection's block because the queued task needs it as well.
    const std::string databaseId = program.Config().GetDatabaseId(c.Host());
    {
      auto conn = dbpg::NewConnection({}, databaseId);
      if (!conn) return response::ErrorConnect(c, {WithErrors({conn.error()})});
      // The entry is bound too, so the check may tell whether it belongs to the key.
      auto st = common::RunNamed(*conn, "ВНС проверка ключа", {{"key", *key}, {"id_seq", *idSeq}},
                                 dbpg::QueryType::Select);
      // A failing query and a key without a row get the same answer, with no error detail.
      if (!st || conn->Count == 0) return response::Error(c, kKeyCheckFailed);
    }  // a full queue must not hold a pooled connection

    log->debug("Данные от агента готовимся отправить в очередь обработки idSeq = {}", *idSeq);
    workerpool::Pool* pool = program.SubmitPool();
    if (!pool) return response::ErrorQuery(c, {WithErrors({global::Error(std::string(workerpool::kStoppedText))})});
    // The task may run after the request has ended, so it owns copies of the body and the database
    // id and holds nothing of the context.
    auto task = [databaseId, raw = body, log] {
      if (auto st = ext1c::SaveAnswerFromAgent1C(databaseId, raw); !st)
        log->error("Возникла ошибка при сохранении данных: {}", st.error().Message());
    };
    // Submit may wait for room in the queue, so it runs as a blocking call and does not stall the
    // fiber's thread.
    if (auto st = fiber::RunBlocking([&] { return pool->Submit(std::move(task)); }); !st)
      return response::ErrorQuery(c, {WithErrors({st.error()})});
    log->debug("Данные от агента отправили в очередь обработки idSeq = {}", *idSeq);
    response::Default(c, json::object{{"confirmedId", *idSeq}});
  };
}

}  // namespace tarvik::api::ext
