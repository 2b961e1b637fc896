/*
 * Answers an exchange object's agent status and passes the agent its connection settings. Both
 * entry points check the websocket switch first, then read the agent's key from the object, then
 * look for the agent. Their reads share the caller's connection and run one after another. An
 * empty optional means ErrorQuery has already been called on the context, so the caller must not
 * answer again.
 */
#include "internal/server/ext1c/agent_settings.h"

#include "internal/server/ext1c/agents.h"
#include "internal/server/models/ws_messages.h"
#include "internal/server/response/response.h"
#include "pkg/global/json.h"

namespace tarvik::ext1c {
namespace {

constexpr int64_t kAgentKey = 20003497;
constexpr int64_t kServiceUrl = 20004066;
constexpr int64_t kUserName = 20004079;
constexpr int64_t kPassword = 20004080;

// The value is placed between the quotes unescaped, so it must hold no quote or backslash; the
// callers below pass fixed texts.
std::string StatusText(std::string_view value) {
  return R"({"params": {"20004538": {"value": ")" + std::string(value) + R"("}}})";
}

const std::string& Disabled() {
  static const std::string text = StatusText("Вебсокет для агента запрещён в настройках сервера");
  return text;
}
const std::string& Connected() {
  static const std::string text = StatusText("Подключен");
  return text;
}
const std::string& Disconnected() {
  static const std::string text = StatusText("Отключен");
  return text;
}

// The object's value of the parameter; none, with the query failure answered, when it fails or
// has no row.
std::optional<std::string> Value(httpserver::Context& c, dbpg::Conn& conn, const std::string& objectId, int64_t prmt) {
  // The parameter id can be joined into the text because it is an integer; the object id is bound.
  // A row with an empty vl still counts as a value, while no row is answered like a failed query.
  conn.Add("select vl from op_vl where id_obj = :id_obj and id_prmt = " + std::to_string(prmt));
  conn.SetParam("id_obj", objectId);
  if (auto st = conn.Exec(dbpg::QueryType::Select); !st || conn.Count == 0) {
    response::ErrorQuery(c);
    return std::nullopt;
  }
  return conn.Vls(1, "vl");
}

}  // namespace

std::optional<std::string> AgentGetStatus(const common::IProgram& prog, const std::string& objectId,
                                          httpserver::Context& c, dbpg::Conn& conn) {
  if (prog.Config().Opts().DisabledAppWebsocket) return Disabled();
  auto key = Value(c, conn, objectId, kAgentKey);
  if (!key) return std::nullopt;
  auto connected = AgentConnected(prog, conn.DatabaseId, *key);
  // Tests whether the question could be answered, not the answer: a failure must not show as a
  // disconnected agent.
  if (!connected) {
    response::ErrorQuery(c);
    return std::nullopt;
  }
  return *connected ? Connected() : Disconnected();
}

std::optional<std::string> AgentSetSettings(const common::IProgram& prog, const std::string& objectId,
                                            httpserver::Context& c, dbpg::Conn& conn) {
  if (prog.Config().Opts().DisabledAppWebsocket) return Disabled();
  auto key = Value(c, conn, objectId, kAgentKey);
  if (!key) return std::nullopt;
  // Here the agent's own session is written to; an agent on another server of the database gets
  // the message through it.
  auto session = AgentSession(prog, *key);
  if (!session) {
    auto connected = AgentConnected(prog, conn.DatabaseId, *key);
    if (!connected) {
      response::ErrorQuery(c);
      return std::nullopt;
    }
    if (!*connected) return Disconnected();
  }
  models::AgentConfig target;
  // The explicit std::pair in the first element fixes the type for the braced ones after it. The
  // message is built after the loop, so a missing setting never leaves the agent with a partial
  // set.
  for (auto [prmt, field] : {std::pair{kServiceUrl, &target.Url}, {kUserName, &target.Username},
                             {kPassword, &target.Password}}) {
    auto v = Value(c, conn, objectId, prmt);
    if (!v) return std::nullopt;
    *field = std::move(*v);
  }
  models::WsAppsMessage m;
  m.Cmd = "set_settings";
  m.Data = models::ToJsonValue(target);
  if (session) {
    WriteToAgent(prog, *session, models::ToJsonValue(m));
    return Connected();
  }
  auto text = global::ToJson(models::ToJsonValue(m));
  if (!text) {
    response::ErrorQuery(c);
    return std::nullopt;
  }
  // An undelivered relay message still counts as success in SendToAgent, so the status below says
  // the agent was found connected, not that it received the settings.
  if (auto st = SendToAgent(prog, conn.DatabaseId, *key, *text); !st) {
    response::ErrorQuery(c);
    return std::nullopt;
  }
  return Connected();
}

}  // namespace tarvik::ext1c
