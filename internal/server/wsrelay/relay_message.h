#pragma once
// The notifications of the websocket relay: a message for sessions that other servers of the
// same database hold, cut into notification payloads in order-numbered parts and put together
// again by the receivers.
//
// A payload is one line of JSON (sender, message number, part number, whether it is the last,
// and in the first part the target), a newline, then the next piece of the message's text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/users_broadcast.h"
#include "pkg/global/error.h"

namespace tarvik::wsrelay {

// The channel every server of a database listens to on its relay connection.
inline constexpr std::string_view kChannel = "tarvik_ws_relay";
// PostgreSQL refuses notification payloads of 8000 bytes and more (its default build).
inline constexpr size_t kPayloadLimit = 7999;
// A larger message is refused with a log line rather than queued as a thousand notifications;
// it is also the largest message the agents' hub reads.
inline constexpr size_t kMessageLimit = 10000000;

// Whom a relayed message is for, on each receiving server.
struct Target {
  enum class Kind { Users, Maintenance, Agent };
  Kind kind = Kind::Users;
  common::UsersFilter users;  // Users: the sessions, database included
  std::string database_id;    // Maintenance and Agent
  std::string app_key;        // Agent
};

Target UsersTarget(common::UsersFilter f);
Target MaintenanceTarget(std::string database_id);
Target AgentTarget(std::string database_id, std::string app_key);
// For log lines: the kind, the database and the user or the agent (its key masked).
std::string Describe(const Target& t);

// The payloads of one message, in order; each at most limit bytes, cut only between two UTF-8
// characters. Fails for an empty sender, a text over kMessageLimit or a limit too small for the
// header.
global::Expected<std::vector<std::string>> Encode(std::string_view from, uint64_t seq, const Target& target,
                                                  std::string_view text, size_t limit = kPayloadLimit);

struct Message {
  std::string from;
  Target target;
  std::string text;
};

// Puts the parts of each sender's messages together. The parts of one message are published in
// one transaction, so they arrive whole and one after another; a part that does not continue
// the message under way drops that message.
class Assembler {
public:
  // Messages of this sender (the receiver's own) are skipped.
  explicit Assembler(std::string self) : self_(std::move(self)) {}

  // The whole message once its last part is in; nothing before, and nothing for the server's
  // own. A payload that does not read, or a first part without a target, is an error.
  global::Expected<std::optional<Message>> Add(std::string_view payload);

private:
  struct Pending {
    uint64_t seq = 0;
    int64_t next = 0;
    Message message;
  };
  std::string self_;
  std::vector<Pending> pending_;  // one per sender with a message under way
};

}  // namespace tarvik::wsrelay
