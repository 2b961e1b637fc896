/*
 * Puts a produced or uploaded file into the local uploads store and, when the settings ask for it,
 * moves it on to object storage. Both store functions first get the content into the local store,
 * by copy or by adopting a temporary file, and then share AfterLocalCopy, which runs the
 * acceptance check, reads the settings and starts the transfer. They differ in how they supply the
 * content a second time: as the caller's stream or as the stored file reopened. Failures come back
 * as a StoredFile with a kind and an error.
 */
#include "internal/server/common/store_generated_file.h"

#include <fstream>
#include <istream>
#include <map>
#include <optional>

#include <unistd.h>

#include "internal/server/dbpg/first_cell.h"
#include "internal/server/dbpg/named_sql.h"
#include "pkg/fiber/blocking.h"
#include "pkg/settings/config.h"

namespace tarvik::common {
namespace {

// The info stays empty for failures before the local store has the file; later failures pass it,
// so the caller still learns which file was stored.
StoredFile Failed(StoreFailure kind, global::Error error, filestore::FileInfo info = {}) {
  StoredFile r;
  r.info = std::move(info);
  r.failure = kind;
  r.error = std::move(error);
  return r;
}

// The "s3" steps: the content again from its start, uploaded unless the bucket holds it already;
// once uploaded (or, for an upload, once the bucket holds it), the local copy goes.
StoredFile CopyToObjectStorage(const FileStoreOptions& options, filestore::LocalStorage& local, std::istream& content,
                               StoredFile result, std::string_view userFileName, const StoreOptions& storeOptions) {
  const filestore::FileInfo& info = result.info;
  // The local copy has already read this stream, possibly to its end. A fail bit left from that
  // would make seekg do nothing, so the state is cleared first.
  content.clear();
  content.seekg(0, std::ios::beg);
  if (!content) return Failed(StoreFailure::LocalStore, global::Error("cannot rewind the content"), info);

  // A default stop token can never be stopped, so cancelling the request does not break off a
  // transfer once it has reached this point.
  auto storage = OpenObjectStorage(options, std::stop_token{});
  if (!storage) return Failed(StoreFailure::ObjectStore, storage.error(), info);
  auto [exists, existsStatus] = (*storage)->IsExists(info.Name);
  if (exists && !storeOptions.removeLocalWhenObjectExists) return result;  // nothing uploaded, the local copy stays

  if (!exists) {
    auto uploaded = (*storage)->GetUploader().Upload(
        info.Name, content,
        {remote::WithContentType(info.Mimetype),
         remote::WithMetadata(std::map<std::string, std::string>{{"origName", std::string(userFileName)}})});
    if (!uploaded) return Failed(StoreFailure::Upload, uploaded.error(), info);
  }
  (void)local.Remove(info.Name);
  return result;
}

}  // namespace

// The returned function holds conn by reference and must not outlive it. Each call replaces the
// statement on that connection, so the connection must be free for a query when the settings are
// read.
FirstCellQuery NamedFirstCell(dbpg::Conn& conn) {
  return [&conn](std::string_view title) {
    dbpg::GetSql(conn, title);
    return dbpg::QueryFirstText(conn);
  };
}

StoredFile StoreGeneratedFile(std::string_view databaseId, std::stop_token request, std::istream& content,
                              std::string_view userFileName, const FirstCellQuery& query, StoreOptions options) {
  const auto& config = settings::ProcessConfig();
  if (!config) return Failed(StoreFailure::LocalStore, global::Error("no process configuration"));
  return StoreGeneratedFileIn(config->EnsureUploadsDir(databaseId), std::move(request), content, userFileName, query,
                              std::move(options));
}

namespace {

// The steps after the local copy: the acceptance check, the settings, the object storage.
// content gives the stored content for an upload (nullptr when it cannot be opened).
StoredFile AfterLocalCopy(filestore::LocalStorage& local, const filestore::FileInfo& info,
                          const std::function<std::istream*()>& content, std::string_view userFileName,
                          const FirstCellQuery& query, const StoreOptions& storeOptions) {
  if (storeOptions.accept && !storeOptions.accept(info))
    return Failed(StoreFailure::Refused, global::Error("refused: " + info.Mimetype), info);

  // The query runs here, outside RunBlocking, because it uses the caller's connection. A failed
  // read and a malformed setting stay separate kinds so that the caller can answer them
  // differently.
  auto settings = ReadFileStoreOptions(query);
  if (auto* e = std::get_if<SettingsError>(&settings)) {
    return Failed(e->kind == SettingsFailure::Read ? StoreFailure::SettingsRead : StoreFailure::SettingsFormat,
                  e->error, info);
  }
  const auto& options = std::get<FileStoreOptions>(settings);
  StoredFile result;
  result.info = info;
  // Any type other than exactly "s3" ends here, with the local copy as the final one.
  if (options.Type != "s3") return result;
  // The lambda captures locals by reference, which holds because its result is returned from here,
  // so this frame outlives it. The content is opened inside it to keep that file access on the
  // blocking pool too.
  return fiber::RunBlocking([&] {
    std::istream* in = content();
    if (!in) return Failed(StoreFailure::LocalStore, global::Error("cannot open the stored content"), info);
    return CopyToObjectStorage(options, local, *in, std::move(result), userFileName, storeOptions);
  });
}

}  // namespace

StoredFile StoreGeneratedFileIn(const std::string& uploadsDir, std::stop_token request, std::istream& content,
                                std::string_view userFileName, const FirstCellQuery& query, StoreOptions storeOptions) {
  // The file writes and the object-storage transfers run on the blocking pool; the settings are
  // read on the caller's own connection, where it runs.
  auto local = filestore::NewLocalStorage(uploadsDir);
  if (!local) return Failed(StoreFailure::LocalStore, local.error());
  auto info = fiber::RunBlocking([&] { return (*local)->Create(request, &content); });
  if (!info) return Failed(StoreFailure::LocalStore, info.error());
  return AfterLocalCopy(**local, *info, [&content] { return &content; }, userFileName, query, storeOptions);
}

StoredFile StoreSpooledFileIn(const std::string& uploadsDir, std::stop_token request, const std::string& tempPath,
                              filestore::FileInfo described, std::string_view userFileName, const FirstCellQuery& query,
                              StoreOptions storeOptions) {
  auto local = filestore::NewLocalStorage(uploadsDir);
  // Adopt, which would take over the temporary file, is not reached on this path, so the file is
  // removed here.
  if (!local) {
    ::unlink(tempPath.c_str());
    return Failed(StoreFailure::LocalStore, local.error());
  }
  auto info = fiber::RunBlocking([&] { return (*local)->Adopt(request, tempPath, std::move(described)); });
  if (!info) return Failed(StoreFailure::LocalStore, info.error());
  // Declared outside the lambda because the lambda returns a pointer into it; the stream has to
  // live until AfterLocalCopy returns. It is opened only if the transfer asks for the content.
  std::optional<std::ifstream> stored;
  auto content = [&]() -> std::istream* {
    auto path = (*local)->GetFullPath(info->Name);
    if (!path) return nullptr;
    stored.emplace(*path, std::ios::binary);
    return *stored ? &*stored : nullptr;
  };
  return AfterLocalCopy(**local, *info, content, userFileName, query, storeOptions);
}

}  // namespace tarvik::common
