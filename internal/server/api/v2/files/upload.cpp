/*
 * Takes a multipart upload, stores its files and saves their ids, joined by commas, as one value
 * through pparam.save. The handler reads the size limit on a first connection, gives that up while
 * ReadUploadForm spools the body to disk, then connects again to store and list the files one by
 * one. StoreOne and SaveValue answer their own failures, so the handler just returns after them. A
 * file over the limit is reported only once the files before it have been stored, and the value is
 * then left unsaved.
 */
#include <string>
#include <vector>

#include "internal/server/api/request/request.h"
#include "internal/server/api/v2/files/files.h"
#include "internal/server/api/v2/files/storage_settings.h"
#include "internal/server/api/v2/files/stored_answers.h"
#include "internal/server/api/v2/files/upload_form.h"
#include "internal/server/common/linked_files.h"
#include "internal/server/common/save_param.h"
#include "internal/server/common/store_generated_file.h"
#include "internal/server/response/response.h"
#include "internal/server/serv/save_param_struct.h"
#include "pkg/global/text.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/httpserver/context.h"

namespace tarvik::api::files {
namespace {

using response::WithErrors;
using response::WithMessage;

constexpr std::string_view kNotMultipart = "Возникла ошибка при разборе multipart сообщения";
constexpr std::string_view kSaveFailed = "Возникла ошибка при сохранении файла";
constexpr std::string_view kValueFailed = "Ошибка при изменении значения";
constexpr std::string_view kSaveValue = "select pparam.save(cast(:jsonParam as jsonb))";

// The form's values the saved value is addressed by.
struct Target {
  // An empty IdServ means the value belongs to IdObj; ValueJson and SaveValue both branch on it
  // and have to agree.
  std::string IdServ, IdObj, IdPrmt, IdRow, IdCol, IdOrg;
};

Target ReadTarget(const UploadForm& form) {
  // A field the form lacks reads as empty text, and of repeated fields the first one counts.
  auto value = [&](std::string_view name) { return std::string(form.Value(name).value_or("")); };
  return {value("id_serv"), value("id_obj"), value("id_param"), value("id_row"), value("id_col"), value("id_org")};
}

void BadRequest(httpserver::Context& c, std::string message) {
  response::Abort(c, {response::WithStatus(400), response::WithCode(response::ResponseCode::CodeErrorWrongParams),
                      WithMessage(std::move(message))});
}

// The fields a document's and a service's value save share.
template <class Record>
Record Addressed(const Target& t, const std::string& ids, const std::string& userId) {
  Record r;
  r.IdOrg = t.IdOrg;
  r.IdPrmt = t.IdPrmt;
  r.IdRow = t.IdRow;
  r.IdCol = t.IdCol;
  // The ids go in as one JSON string, such as "12,15", not as an array.
  r.Value = boost::json::string(ids);
  r.UserId = userId;
  return r;
}

// The :jsonParam of the value save: a service's value when the form names a service.
global::Expected<std::string> ValueJson(const Target& t, const std::string& ids, const std::string& userId) {
  // IdServ wins when both are given: id_serv 7 with id_obj 9 builds a service record, leaves the 9
  // out, and SaveValue answers under the key 7.
  if (!t.IdServ.empty()) {
    auto s = Addressed<serv::SaveParamStruct>(t, ids, userId);
    s.IdServ = t.IdServ;
    return serv::SaveParamStructJson(s);
  }
  auto p = Addressed<common::SaveParam>(t, ids, userId);
  p.IdObj = t.IdObj;
  return common::SaveParamJson(p);
}

// Stores one file part and lists it; its id, or nothing when the failure has been answered.
std::optional<std::string> StoreOne(httpserver::Context& c, dbpg::Conn& conn, const std::string& uploadsDir,
                                    SpooledFile& part, const std::string& userId) {
  const std::string& name = part.Filename();
  const int64_t size = part.Size();
  // Release empties only the part's path, so name stays valid, and from here on the part's
  // destructor no longer unlinks the file.
  auto stored = common::StoreSpooledFileIn(uploadsDir, c.StopToken(), part.Release(), part.Info(), name,
                                           common::NamedFirstCell(conn), {.removeLocalWhenObjectExists = true});
  if (stored.failure) {
    switch (*stored.failure) {
      case common::StoreFailure::LocalStore:
      case common::StoreFailure::Refused:
      case common::StoreFailure::ObjectStore:
        c.AbortWithStatus(500);
        break;
      case common::StoreFailure::SettingsRead:
      case common::StoreFailure::SettingsFormat:
        AnswerSettingsFailure(c,
                              {stored.failure == common::StoreFailure::SettingsRead ? common::SettingsFailure::Read
                                                                                    : common::SettingsFailure::Format,
                               stored.error},
                              false);
        break;
      case common::StoreFailure::Upload:
        response::Error(c, kSaveFailed);
        break;
    }
    return std::nullopt;
  }
  // Listing has to follow storing, as it records stored.info, the description that the store
  // handed back.
  auto id = common::ListUploadedFile(conn, name, size, stored.info, userId);
  if (!id) {
    response::ErrorQuery(c, {WithErrors({id.error()})});
    return std::nullopt;
  }
  return *id;
}

// Saves the ids as the value and answers with the save's result.
void SaveValue(httpserver::Context& c, dbpg::Conn& conn, const Target& t, const std::string& ids,
               const std::string& userId) {
  auto json = ValueJson(t, ids, userId);
  // The suffix (1) covers both failures that come before there is a result: building the record
  // and running the statement.
  if (!json) {
    response::ErrorQuery(c, {WithMessage(std::string(kValueFailed) + " (1)"), WithErrors({json.error()})});
    return;
  }
  conn.Add(kSaveValue);
  conn.SetParam("jsonParam", std::move(*json));
  if (auto st = conn.Query(); !st) {
    response::ErrorQuery(c, {WithMessage(std::string(kValueFailed) + " (1)"), WithErrors({st.error()})});
    return;
  }
  AnswerValueSave(c, conn, t.IdServ.empty() ? t.IdObj : t.IdServ);
}

std::string TooLarge(const std::string& filename, int64_t limit) {
  // A negative limit is shown as 0; cast straight to unsigned, -1 would read as
  // 18446744073709551615 bytes.
  return "Размер файла " + gofmt::Quote(filename) + " превышает максимально допустимый размер " +
         global::FormatBytes(static_cast<uint64_t>(std::max<int64_t>(limit, 0)));
}

}  // namespace

// The handler keeps a reference to the configuration, which therefore has to outlive it.
httpserver::Handler UploadFile(common::IProgram& program) {
  const auto& config = program.Config();
  return httpserver::StreamsBody([&config](httpserver::Context& c) {
    const std::string userId = request::UserId(c);
    auto conn = request::Connect(c, config);
    if (!conn) return;
    auto limitRead = common::ReadUploadLimit(*conn);
    if (!limitRead) {
      response::ErrorQuery(c, {WithErrors({limitRead.error()})});
      return;
    }
    const int64_t limit = *limitRead;
    // Copied out because the connection goes away on the next line, while the id is still needed
    // to find both directories.
    const std::string databaseId = conn->DatabaseId;
    conn.reset();  // no connection is held while the body arrives

    // The form as it arrives: its files on disk, each refused once it passes the limit.
    UploadFormLimits limits;
    // Only the file limit is set. The body limit keeps its default below 0, so ReadUploadForm does
    // not bound the total length here. A file limit of 0 still admits empty files.
    limits.file = limit;
    auto read = ReadUploadForm(c, config.EnsureTempDir(databaseId), limits);
    if (read.failure == UploadFormFailure::Body) return;  // the transport answers
    if (read.failure == UploadFormFailure::Disk) {
      c.AbortWithStatus(500);
      return;
    }
    // FileTooLarge passes through, since read.form is still usable then and the refusal is
    // answered after the loop.
    if (read.failure && read.failure != UploadFormFailure::FileTooLarge) {
      BadRequest(c, std::string(kNotMultipart));
      return;
    }
    conn = request::Connect(c, config);
    if (!conn) return;
    // Files before one that is too large are stored and listed, as they come first.
    const Target target = ReadTarget(read.form);
    const std::string uploadsDir = config.EnsureUploadsDir(databaseId);
    std::vector<std::string> ids;
    for (SpooledFile* part : read.form.Files("file")) {
      auto id = StoreOne(c, *conn, uploadsDir, *part, userId);
      // Leaving here skips SaveValue, so a value is not saved with only some of its ids.
      if (!id) return;
      ids.push_back(std::move(*id));
    }
    if (read.failure) {
      response::Error(c, TooLarge(read.filename, limit));
      return;
    }
    std::string joined;
    // The comma goes in front of each id but the first. With no file parts the text stays empty,
    // and SaveValue still runs with it.
    for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
    SaveValue(c, *conn, target, joined, userId);
  });
}

}  // namespace tarvik::api::files
