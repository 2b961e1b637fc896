#pragma once
// What the "/ws-apps" hub needs of a customer database: the key test and the queue update on one
// connection, with their SQL texts. The program backs it with its pools; tests with libpq.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::wsapps {

// ":app_key" and ":id_seq" are parameters of the connection's filler, never pasted text.
inline constexpr std::string_view kKeyTestSql = "select vl from op_vl where id_prmt = 20003497 and vl = :app_key";
inline constexpr std::string_view kMarkSentSql =
    "update vns_send_queue vsq set dt_send = current_timestamp where vsq.id_seq = :id_seq ";

// One pooled connection; released when destroyed.
class AppsConn {
public:
  virtual ~AppsConn() = default;
  // kKeyTestSql: the first column of the first row, nothing when there is no row.
  virtual global::Expected<std::optional<std::string>> TestKey(const std::string& app_key) = 0;
  // kMarkSentSql.
  virtual global::Status MarkSent(const std::string& id_seq) = 0;
};

class AppsStore {
public:
  virtual ~AppsStore() = default;
  virtual global::Expected<std::unique_ptr<AppsConn>> Connect(const std::string& database_id) = 0;
};

}  // namespace tarvik::wsapps
