/*
 * Turns a list of file ids into attachments held whole in memory. One connection serves the
 * settings read that picks the store and then one query per id, whose row gives both the shown
 * name and the stored name to open. An error while opening or reading any file ends the load and
 * drops the files already gathered.
 */
#include "internal/server/postman/attachments.h"

#include "gopkg/filestore/http_fs.h"
#include "internal/server/common/file_store_options.h"
#include "internal/server/dbpg/first_cell.h"
#include "internal/server/dbpg/named_sql.h"

namespace tarvik::postman {
namespace {

constexpr std::string_view kLinkedFilesSql = "linked_files";

global::Expected<std::string> ReadWhole(remote::File& file) {
  std::string out;
  char piece[64 * 1024];
  for (;;) {
    auto n = file.Read(piece, sizeof piece);
    if (!n) return n.error();
    if (*n == 0) return out;
    out.append(piece, *n);
  }
}

}  // namespace

global::Expected<std::vector<Attachment>> LoadAttachments(std::string_view databaseId, const settings::Config& config,
                                                          const std::vector<std::string>& ids) {
  auto conn = dbpg::NewConnection({}, std::string(databaseId));
  if (!conn) return conn.error();

  // Set when a settings query ran but gave no text. ReadFileStoreOptions returns only its own
  // error, so this flag is what lets the failure branch answer with kNoFileStoreText instead.
  bool noRow = false;
  auto settingsCell = [&](std::string_view title) -> global::Expected<std::optional<std::string>> {
    dbpg::GetSql(*conn, title);
    auto cell = dbpg::QueryFirstText(*conn);
    if (cell && !*cell) noRow = true;
    return cell;
  };
  auto read = common::ReadFileStoreOptions(settingsCell);
  if (auto* failed = std::get_if<common::SettingsError>(&read)) {
    if (noRow) return global::Error(std::string(kNoFileStoreText));
    return failed->error;
  }
  const auto& options = std::get<common::FileStoreOptions>(read);

  auto fs = filestore::NewHttpFS(config.EnsureUploadsDir(databaseId));
  if (!fs) return fs.error();
  if (options.Type == "s3") {
    auto storage = common::OpenObjectStorage(options, {});
    if (!storage) return storage.error();
    (*fs)->SetRemoteStorage(*storage);
  }

  std::vector<Attachment> out;
  for (const auto& id : ids) {
    dbpg::GetSql(*conn, kLinkedFilesSql);
    conn->SetParam("id", id);
    // A failed lookup is skipped like a missing row, so the result can be shorter than ids and
    // must not be matched to it by position.
    if (!conn->Exec(dbpg::QueryType::Select) || conn->Count == 0) continue;
    Attachment a{conn->Vls(1, "orig_file_name"), {}};
    auto file = (*fs)->Open(conn->Vls(1, "fname"));
    if (!file) return file.error();
    auto content = ReadWhole(**file);
    if (!content) return content.error();
    a.content = std::move(*content);
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace tarvik::postman
