#pragma once
// The PostgreSQL advisory locks the program takes, in one list so no two uses share a key. Keys
// are pairs for pg_try_advisory_lock(int, int); the first number marks the program's own key
// space, the second the use. Advisory locks are per database, so one key serves every database.

#include <cstdint>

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

}  // namespace tarvik::dbpg
