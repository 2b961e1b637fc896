/*
 * Runs the hub's two statements on a pooled connection that the wrapper owns, turning each
 * database failure into a returned error.
 */
#include "internal/server/wsapps/dbpg_store.h"

#include "internal/server/dbpg/conn.h"

namespace tarvik::wsapps {
namespace {

class DbpgConn final : public AppsConn {
public:
  explicit DbpgConn(dbpg::Conn conn) : conn_(std::move(conn)) {}

  global::Expected<std::optional<std::string>> TestKey(const std::string& app_key) override {
    conn_.Add(kKeyTestSql);
    conn_.SetParam("app_key", app_key);
    if (auto st = conn_.Query(); !st) return st.error();
    // No row is a successful empty answer, kept apart from a failed query so the caller can tell
    // them apart.
    if (conn_.Count == 0) return std::optional<std::string>();
    // Rows and columns count from 1. The cell is checked first, so a failed read returns its error
    // instead of a text.
    auto cell = conn_.Vl(1, 1);
    if (!cell) return cell.error();
    return std::optional<std::string>(conn_.Vls(1, 1));
  }

  global::Status MarkSent(const std::string& id_seq) override {
    conn_.Add(kMarkSentSql);
    conn_.SetParam("id_seq", id_seq);
    return conn_.Exec();
  }

private:
  dbpg::Conn conn_;
};

}  // namespace

global::Expected<std::unique_ptr<AppsConn>> DbpgAppsStore::Connect(const std::string& database_id) {
  auto conn = dbpg::NewConnection({}, database_id);
  if (!conn) return conn.error();
  return std::unique_ptr<AppsConn>(new DbpgConn(std::move(*conn)));
}

}  // namespace tarvik::wsapps
