#pragma once
// The PostgreSQL advisory locks the program takes, in one list so no two uses share a key. Keys
// are pairs for pg_try_advisory_lock(int, int); the first number marks the program's own key
// space, the second the use. Advisory locks are per database, so one key serves every database.

#include <cstdint>
#include <string_view>

namespace tarvik::dbpg {

struct AdvisoryKey {
  int32_t space;
  int32_t use;
};

// "tarv" in ASCII: keys of this program.
inline constexpr int32_t kAdvisoryKeySpace = 0x74617276;

// Held by the instance whose scheduler runs the database's jobs (one leader among the servers
// that share the database).
inline constexpr AdvisoryKey kSchedulerLeaderKey{kAdvisoryKeySpace, 1};

// Held, on its "notification_document_flow" listening connection, by the instance that mails the
// new tasks the channel announces (every instance hears them; one mails).
inline constexpr AdvisoryKey kTaskMailKey{kAdvisoryKeySpace, 2};

// Held, on the listening connection of each channel, by the instance that acts on it: the
// exchange queue, stored procedures, and the two value saves (every instance hears them; one
// acts).
inline constexpr AdvisoryKey kExchangeChannelKey{kAdvisoryKeySpace, 3};
inline constexpr AdvisoryKey kExecProcChannelKey{kAdvisoryKeySpace, 4};
inline constexpr AdvisoryKey kSaveParamChannelKey{kAdvisoryKeySpace, 5};
inline constexpr AdvisoryKey kSaveParamServiceChannelKey{kAdvisoryKeySpace, 6};

// Held by one run of the exchange queue for its length, on the run's first connection, so the
// cron and notification runs of servers that share the database never overlap.
inline constexpr AdvisoryKey kExchangeRunKey{kAdvisoryKeySpace, 7};

// "taga": the presence of the agents of "/ws-apps". While an agent's websocket is open, its server
// holds the shared lock of the agent's key on the connection of its websocket relay; the second
// number is the 32-bit FNV-1a hash of the application key (two keys of one database that share
// a hash would share their presence).
inline constexpr int32_t kAgentPresenceSpace = 0x74616761;

constexpr AdvisoryKey AgentPresenceKey(std::string_view app_key) {
  uint32_t h = 2166136261u;
  for (char c : app_key) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return {kAgentPresenceSpace, static_cast<int32_t>(h)};
}

}  // namespace tarvik::dbpg
