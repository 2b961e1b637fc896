#include "internal/server/dbpg/notices.h"

#include <libpq-fe.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <string_view>
#include <unordered_set>

namespace tarvik::dbpg {
namespace {

// libpq keeps a bare pointer beside the connection, which may outlive its pool: the ids live for
// the process (one per configured database).
const std::string* LastingId(const std::string& databaseId) {
  static std::mutex mu;
  static std::unordered_set<std::string> ids;
  std::lock_guard lock(mu);
  return &*ids.insert(databaseId).first;
}

void ToMainLog(void* arg, const char* message) {
  std::string_view text(message ? message : "");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  spdlog::default_logger_raw()->warn("database \"{}\": {}", *static_cast<const std::string*>(arg), text);
}

}  // namespace

void LogNotices(pg_conn* c, const std::string& databaseId) {
  PQsetNoticeProcessor(c, &ToMainLog, const_cast<std::string*>(LastingId(databaseId)));
}

}  // namespace tarvik::dbpg
