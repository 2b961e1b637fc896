#include <string>
#include <vector>

#include "internal/server/api/request/request.h"
#include "internal/server/api/v2/files/files.h"
#include "internal/server/api/v2/files/storage_settings.h"
#include "internal/server/api/v2/files/stored_answers.h"
#include "internal/server/common/linked_files.h"
#include "internal/server/common/save_param.h"
#include "internal/server/common/store_generated_file.h"
#include "internal/server/response/response.h"
#include "internal/server/serv/save_param_struct.h"
#include "pkg/global/text.h"
#include "pkg/global/view_stream.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/httpserver/context.h"
#include "pkg/httpserver/multipart.h"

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
  std::string IdServ, IdObj, IdPrmt, IdRow, IdCol, IdOrg;
};

Target ReadTarget(const httpserver::MultipartForm& form) {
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
  r.Value = boost::json::string(ids);
  r.UserId = userId;
  return r;
}

// The :jsonParam of the value save: a service's value when the form names a service.
global::Expected<std::string> ValueJson(const Target& t, const std::string& ids, const std::string& userId) {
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
                                    const httpserver::MultipartPart& part, const std::string& userId) {
  const std::string& name = *part.filename;
  global::ViewStream content(part.content);
  auto stored = common::StoreGeneratedFileIn(uploadsDir, c.StopToken(), content, name, common::NamedFirstCell(conn),
                                             {.removeLocalWhenObjectExists = true});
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
  auto id = common::ListUploadedFile(conn, name, static_cast<int64_t>(part.content.size()), stored.info, userId);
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

}  // namespace

httpserver::Handler UploadFile(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    const std::string userId = request::UserId(c);
    auto conn = request::Connect(c, config);
    if (!conn) return;
    auto limitRead = common::ReadUploadLimit(*conn);
    if (!limitRead) {
      response::ErrorQuery(c, {WithErrors({limitRead.error()})});
      return;
    }
    const int64_t limit = *limitRead;

    auto form = httpserver::ParseMultipartForm(c.Header("Content-Type"), c.Body());
    if (!form) {
      BadRequest(c, std::string(kNotMultipart));
      return;
    }
    const Target target = ReadTarget(*form);
    const std::string uploadsDir = config.EnsureUploadsDir(conn->DatabaseId);
    std::vector<std::string> ids;
    for (const httpserver::MultipartPart* part : form->Files("file")) {
      if (static_cast<int64_t>(part->content.size()) > limit) {
        response::Error(c, "Размер файла " + gofmt::Quote(*part->filename) + " превышает максимально допустимый размер " +
                               global::FormatBytes(static_cast<uint64_t>(std::max<int64_t>(limit, 0))));
        return;
      }
      auto id = StoreOne(c, *conn, uploadsDir, *part, userId);
      if (!id) return;
      ids.push_back(std::move(*id));
    }
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
    SaveValue(c, *conn, target, joined, userId);
  };
}

}  // namespace tarvik::api::files
