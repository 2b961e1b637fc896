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

}  // namespace tarvik::dbpg
