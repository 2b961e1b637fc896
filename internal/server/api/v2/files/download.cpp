#include <string>

#include "gopkg/filestore/http_fs.h"
#include "internal/server/api/request/request.h"
#include "internal/server/api/v2/files/access.h"
#include "internal/server/api/v2/files/files.h"
#include "internal/server/api/v2/files/storage_settings.h"
#include "internal/server/api/v2/files/stored_answers.h"
#include "internal/server/common/named_query.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "pkg/global/text.h"
#include "pkg/httpserver/url.h"

namespace tarvik::api::files {
namespace {

constexpr std::string_view kWrongFileId = "Неправильный идентификатор файла";
constexpr std::string_view kLinkedFilesSql = "linked_files";

struct Deps {
  const settings::Config& config;
  const models::Validator& validator;
  const tukan::Tukan& tukan;
};

struct FileRow {
  std::string origName;
  std::string fname;
  std::string databaseId;
};

Deps DepsOf(common::IProgram& p) { return {p.Config(), p.Validate(), p.Tukan()}; }

// The stored name as the last segment of the redirect. A name that escapes to "." or ".." would
// be a dot segment that clients resolve away before asking, so its dots go escaped too; the
// route decodes them back.
std::string NameSegment(std::string_view name) {
  std::string segment = httpserver::QueryEscape(name);
  if (segment == "." || segment == "..") return global::ReplaceAll(segment, ".", "%2E");
  return segment;
}

// The steps both downloads share: the id, the row, access. The row of a file the caller may
// have; otherwise the answer has been written. No connection is held on return.
std::optional<FileRow> AllowedFile(httpserver::Context& c, const Deps& d) {
  const std::string fileId = c.Param("fileId");
  if (auto st = d.validator.Var(fileId, "required,uuid"); !st) {
    response::ErrorWrongParams(c, kWrongFileId, {response::WithErrors({st.error()})});
    return std::nullopt;
  }
  bool isPublic = false;
  FileRow row;
  {
    auto conn = request::Connect(c, d.config);
    if (!conn) return std::nullopt;
    if (auto st = common::RunNamed(*conn, kLinkedFilesSql, {{"id", fileId}}, dbpg::QueryType::Select); !st) {
      response::ErrorQuery(c, {response::WithErrors({st.error()})});
      return std::nullopt;
    }
    if (conn->Count == 0) {
      c.AbortWithStatus(404);
      return std::nullopt;
    }
    isPublic = conn->Vlb(1, "access_by_link");
    row = {conn->Vls(1, "orig_file_name"), conn->Vls(1, "fname"), conn->DatabaseId};
  }
  if (!isPublic && !CallerIdentified(c, d.tukan, row.databaseId)) return std::nullopt;
  return row;
}

}  // namespace

httpserver::Handler DownloadFile(common::IProgram& program) {
  return [d = DepsOf(program)](httpserver::Context& c) {
    auto row = AllowedFile(c, d);
    if (!row) return;
    std::string location = std::string(c.RawPath()) + "/" + NameSegment(row->origName);
    if (!c.RawQuery().empty()) location += "?" + std::string(c.RawQuery());
    c.SetHeader("Location", std::move(location));
    c.WriteStatus(301);
  };
}

httpserver::Handler DownloadFileWithOrigName(common::IProgram& program) {
  return [d = DepsOf(program)](httpserver::Context& c) {
    auto row = AllowedFile(c, d);
    if (!row) return;
    std::optional<common::FileStoreOptions> options;
    {
      auto conn = request::Connect(c, d.config);
      if (!conn) return;
      options = ReadSettings(c, *conn, true);
      if (!options) return;
    }
    auto fs = OpenServingStore(d.config.EnsureUploadsDir(row->databaseId), *options, c.StopToken());
    if (!fs) {
      c.AbortWithStatus(500);
      return;
    }
    const bool remote = options->Type == "s3";
    if (!ServeStoredFile(c, *fs, row->fname, remote, c.Param("origName"))) c.AbortWithStatus(404);
  };
}

}  // namespace tarvik::api::files
