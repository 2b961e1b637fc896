/*
 * Writes the answers for stored files: the result of saving a value, and the content of a file
 * being downloaded. For a download, OpenServingStore prepares the store, with object storage
 * attached for "s3", and ServeStoredFile then opens the file and streams it through ContentOf.
 * Calls that may reach remote storage go through fiber::RunBlocking, so the remote flag must agree
 * with how the store was opened.
 */
#include "internal/server/api/v2/files/stored_answers.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cctype>
#include <memory>

#include "internal/server/response/response.h"
#include "pkg/fiber/blocking.h"
#include "pkg/global/json.h"
#include "pkg/global/text.h"
#include "pkg/httpserver/file_answer.h"

namespace tarvik::api::files {
namespace {

constexpr std::string_view kValueFailed = "Ошибка при изменении значения";

// Types a browser runs script in: such a file goes out as an attachment, so that a stored file
// cannot run in the server's origin; every other type opens in the browser.
constexpr std::string_view kScriptTypes[] = {"text/html", "text/xml", "application/xml", "application/xhtml+xml",
                                             "image/svg+xml"};

// Parameters, letter case and trailing spaces are dropped before comparing: "Text/HTML ;
// charset=utf-8" becomes "text/html" and matches.
bool RunsScript(std::string_view contentType) {
  std::string type(contentType.substr(0, contentType.find(';')));
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char ch) { return std::tolower(ch); });
  while (!type.empty() && type.back() == ' ') type.pop_back();
  return std::find(std::begin(kScriptTypes), std::end(kScriptTypes), type) != std::end(kScriptTypes);
}

// Size, time and type are copied out first, because served is then moved into the shared holder.
// That holder keeps the file open for as long as readAt or a copy of it lives. Each read seeks
// before reading, so offsets may come in any order, but the reads share one file position.
httpserver::FileContent ContentOf(filestore::ServedFile served, bool remote) {
  httpserver::FileContent f;
  f.size = served.size;
  f.modTime = served.modTime;
  f.contentType = served.contentType;
  auto file = std::make_shared<filestore::ServedFile>(std::move(served));
  f.readAt = [file, remote](int64_t offset, char* data, size_t n) -> global::Expected<size_t> {
    auto read = [&]() -> global::Expected<size_t> {
      if (auto pos = file->file->Seek(offset, SEEK_SET); !pos) return pos.error();
      return file->file->Read(data, n);
    };
    return remote ? fiber::RunBlocking(read) : read();
  };
  return f;
}

}  // namespace

// The numbers in the messages tell the failures apart: (2) is no row, (3) a null cell. Text that
// is not a JSON object counts as an empty one, so "[1]" answers {} under the key.
void AnswerValueSave(httpserver::Context& c, dbpg::Conn& conn, const std::string& key) {
  if (conn.Count == 0) {
    response::Error(c, std::string(kValueFailed) + " (2)");
    return;
  }
  auto cell = conn.Vl(1, 1);
  if (!cell || cell->IsNull()) {
    response::Error(c, std::string(kValueFailed) + " (3)");
    return;
  }
  boost::system::error_code ec;
  boost::json::value decoded = boost::json::parse(conn.Vls(1, 1), ec);
  boost::json::object result = !ec && decoded.is_object() ? std::move(decoded.as_object()) : boost::json::object();
  // The presence of the member is enough for a failure, whatever its value. This must come before
  // result is moved into sorted.
  if (const auto* error = result.if_contains("error")) {
    response::Error(c, global::JsonToString(*error));
    return;
  }
  // The object is the database's map: its keys go out sorted, as in every other save answer.
  boost::json::value sorted(std::move(result));
  global::SortKeys(sorted);
  boost::json::object answer;
  answer[key] = std::move(sorted);
  response::Default(c, std::move(answer));
}

// Gives null when the directory or the object storage cannot be opened; the caller then has to
// answer.
std::unique_ptr<filestore::HttpFS> OpenServingStore(const std::string& uploadsDir, const common::FileStoreOptions& options,
                                                    std::stop_token stop) {
  auto fs = filestore::NewHttpFS(uploadsDir);
  if (!fs) return nullptr;
  if (options.Type == "s3") {
    auto storage = fiber::RunBlocking([&] { return common::OpenObjectStorage(options, stop); });
    if (!storage) return nullptr;
    (*fs)->SetRemoteStorage(*storage);
  }
  return std::move(*fs);
}

bool ServeStoredFile(httpserver::Context& c, filestore::HttpFS& fs, std::string_view fname, bool remote,
                     std::string_view downloadName) {
  auto served = remote ? fiber::RunBlocking([&] { return fs.OpenForServing(fname); }) : fs.OpenForServing(fname);
  // Nothing has been written yet, so the caller is free to send its own 404.
  if (!served) return false;
  // The type is read and the header set before ServeContent, as served is moved away there. The
  // extra characters left unescaped are those the filename* syntax allows.
  if (RunsScript(served->contentType))
    c.SetHeader("Content-Disposition", "attachment; filename*=UTF-8''" + global::PercentEncode(downloadName, "!#$&+^`|"));
  httpserver::ServeContent(c, ContentOf(std::move(*served), remote));
  return true;
}

}  // namespace tarvik::api::files
