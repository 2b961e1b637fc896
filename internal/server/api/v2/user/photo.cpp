/*
 * Stores, serves and removes the photo of the requesting user. An upload is spooled to disk,
 * checked, put into the configured file store, listed as a file, and its id is saved as a
 * parameter of the user. A download goes the other way, from the parameter to the file's row and
 * then to the store. Both give up their database connection while the file travels to or from the
 * client, so values needed later are copied out first.
 */
#include <set>
#include <string>

#include "internal/server/api/request/request.h"
#include "internal/server/api/v2/files/storage_settings.h"
#include "internal/server/api/v2/files/stored_answers.h"
#include "internal/server/api/v2/files/upload_form.h"
#include "internal/server/api/v2/user/profile.h"
#include "internal/server/common/linked_files.h"
#include "internal/server/common/named_query.h"
#include "internal/server/common/save_param.h"
#include "internal/server/common/store_generated_file.h"
#include "internal/server/dbpg/first_cell.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/response/response.h"
#include "pkg/httpserver/context.h"

namespace tarvik::api::user {
namespace {

using response::ResponseCode;
using response::WithCode;
using response::WithErrors;
using response::WithMessage;
using response::WithStatus;

// The user's own photo (a file parameter of the employee object).
constexpr std::string_view kUserPhotoParam = "20013134";
// The whole change travels as one JSON text, built by SaveParamJson.
constexpr std::string_view kSave = "select pparam.save(cast(:jsonParam as jsonb), 'doNotCheck')";
// The user's own photo when its stored-file row exists, else the personnel one.
constexpr std::string_view kPhoto =
    "select coalesce(lu.id, lp.id)::text as photo"
    " from o"
    " left join op_file fu on fu.id_obj = o.id_obj and fu.id_prmt = 20013134"
    " left join linked_files lu on lu.id = fu.filename::uuid"
    " left join op_file fp on fp.id_obj = o.id_obj and fp.id_prmt = 20013112"
    " left join linked_files lp on lp.id = fp.filename::uuid"
    " where o.id_obj = :id_pers::uuid and o.id_cls = 123531 and o.act <> 2"
    " and exists (select 1 from op_bool b where b.id_obj = o.id_obj and b.id_prmt = 13037094 and b.vl)";
// Removes only the link between user and photo; the linked_files row and the stored bytes stay. A
// later download then falls back to the personnel photo if there is one.
constexpr std::string_view kDelete = "delete from op_file where id_prmt = 20013134 and id_obj = :userId;";

// Photos are images a browser shows; the type is the one the content has, not the declared one.
const std::set<std::string, std::less<>> kPhotoTypes = {"image/jpeg", "image/png"};

void Refuse(httpserver::Context& c, int status, ResponseCode code, std::string_view message) {
  response::Abort(c, {WithStatus(status), WithCode(code), WithMessage(std::string(message))});
}

// Answers a failure of the stored steps as the photo routes do.
void AnswerStoreFailure(httpserver::Context& c, const common::StoredFile& stored, bool noSettingsRow) {
  // The failure is dereferenced unchecked, so the function may be called only when it is set.
  switch (*stored.failure) {
    case common::StoreFailure::LocalStore:
      c.AbortWithStatus(500);
      break;
    case common::StoreFailure::Refused:
      Refuse(c, 400, ResponseCode::CodeError, "Не поддерживаемый тип файла");
      break;
    case common::StoreFailure::SettingsRead:
      // Without a settings row the query itself went well, so there is no database error worth
      // attaching.
      if (noSettingsRow)
        response::ErrorQuery(c);
      else
        response::ErrorQuery(c, {WithErrors({stored.error})});
      break;
    case common::StoreFailure::SettingsFormat:
      response::ErrorWrongJson(c);
      break;
    case common::StoreFailure::ObjectStore:
      response::Error(c, stored.error.Message(), {WithErrors({stored.error})});
      break;
    case common::StoreFailure::Upload:
      response::Error(c, "Возникла ошибка при сохранении файла");
      break;
  }
}

}  // namespace

// Uses two connections in turn: one to read the size limit, dropped before the body arrives, and
// one for storing and saving afterwards. The StreamsBody wrapper lets ReadUploadForm take the body
// as it comes in.
httpserver::Handler UploadPhoto(common::IProgram& program) {
  const auto& config = program.Config();
  return httpserver::StreamsBody([&config](httpserver::Context& c) {
    const std::string userId = request::UserId(c);
    auto conn = request::Connect(c, config);
    if (!conn) return;
    auto limit = common::ReadUploadLimit(*conn);
    if (!limit) {
      response::ErrorQuery(c, {WithErrors({limit.error()})});
      return;
    }
    // Copied before the reset, since both the temporary and the upload directory are chosen by
    // this id later.
    const std::string databaseId = conn->DatabaseId;
    conn.reset();  // no connection is held while the body arrives
    // The whole body within the limit; the photo on disk as it arrives.
    files::UploadFormLimits limits;
    // A negative setting is raised to zero: -1 becomes 0, while 1048576 stays as it is.
    limits.body = std::max<int64_t>(*limit, 0);
    auto read = files::ReadUploadForm(c, config.EnsureTempDir(databaseId), limits);
    // The order of these checks matters: body and disk failures have answers of their own, and
    // whatever failure is left is reported as a malformed form.
    if (read.failure == files::UploadFormFailure::Body) return;  // the transport answers
    if (read.failure == files::UploadFormFailure::Disk) {
      c.AbortWithStatus(500);
      return;
    }
    if (read.failure) {
      Refuse(c, 400, ResponseCode::CodeErrorWrongParams, "Возникла ошибка при разборе multipart сообщения");
      return;
    }
    const auto photos = read.form.Files("file");
    if (photos.empty()) {
      Refuse(c, 400, ResponseCode::CodeErrorWrongParams, "Возникла ошибка при открытии файла");
      return;
    }
    conn = request::Connect(c, config);
    if (!conn) return;
    // Only the first part named "file" is used; further ones are ignored.
    files::SpooledFile& part = *photos.front();
    // Name and size are read before Release hands the spooled file over to the store.
    const std::string filename = part.Filename();
    const int64_t size = part.Size();
    bool noSettingsRow = false;
    // Wraps the settings reader to remember why it gave nothing. A failed query leaves the flag
    // false, a query without a row sets it, and AnswerStoreFailure tells the two apart by it. The
    // reader works on *conn, so the connection must stay open until storing is done. The captured
    // read is this reader and hides the upload result of the same name.
    auto settings = [&, read = common::NamedFirstCell(*conn)](std::string_view title) {
      auto cell = read(title);
      noSettingsRow = cell && !*cell;
      return cell;
    };
    common::StoreOptions options;
    options.accept = [](const filestore::FileInfo& info) { return kPhotoTypes.contains(info.Mimetype); };
    auto stored = common::StoreSpooledFileIn(config.EnsureUploadsDir(databaseId), c.StopToken(), part.Release(),
                                             part.Info(), filename, settings, options);
    if (stored.failure) {
      AnswerStoreFailure(c, stored, noSettingsRow);
      return;
    }
    // Listed only after the store has succeeded, so no row is made for a file whose bytes were not
    // kept.
    auto id = common::ListUploadedFile(*conn, filename, size, stored.info, userId);
    if (!id) {
      response::ErrorQuery(c, {WithErrors({id.error()})});
      return;
    }
    common::SaveParam p;
    // The user is both the object whose parameter changes and the one who saves it.
    p.IdObj = userId;
    p.IdPrmt = std::string(kUserPhotoParam);
    p.Value = boost::json::string(*id);
    p.UserId = userId;
    auto json = common::SaveParamJson(p);
    conn->Add(kSave);
    // The empty text only fills the parameter when encoding failed; the next test looks at json
    // first, so the statement is not run with it.
    conn->SetParam("jsonParam", json ? *json : std::string());
    if (!json || !conn->Query()) {
      response::ErrorQuery(c, {WithMessage("Ошибка при изменении значения (1)")});
      return;
    }
    files::AnswerValueSave(c, *conn, userId);
  });
}

// Works in four steps: the photo's id, the file's row, the store settings, then the file itself.
// Having no photo is a 404, while failed queries and unusable settings are errors.
httpserver::Handler DownloadPhoto(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    const std::string userId = request::UserId(c);
    auto conn = request::Connect(c, config);
    if (!conn) return;
    conn->Add(kPhoto);
    conn->SetParam("id_pers", userId);
    auto photo = dbpg::QueryFirstText(*conn);
    if (!photo) {
      response::ErrorQuery(c, {WithMessage("Возникла ошибка при получении фото пользователя"), WithErrors({photo.error()})});
      return;
    }
    if (!*photo || (*photo)->empty()) {
      c.AbortWithStatus(404);
      return;
    }
    if (auto st = common::RunNamed(*conn, "linked_files", {{"id", **photo}}, dbpg::QueryType::Select); !st) {
      response::ErrorQuery(c, {WithErrors({st.error()})});
      return;
    }
    // The first query has already joined this row, but it may be gone by the time of the second
    // one.
    if (conn->Count == 0) {
      c.AbortWithStatus(404);
      return;
    }
    // Both names are copied out now because the next statement on this connection replaces the
    // result.
    const std::string fname = conn->Vls(1, "fname");
    const std::string origName = conn->Vls(1, "orig_file_name");
    dbpg::GetSql(*conn, common::kFileStoreSettingsSql);
    auto settings = dbpg::QueryFirstText(*conn);
    if (!settings) {
      response::ErrorQuery(c, {WithErrors({settings.error()})});
      return;
    }
    if (!*settings) {
      Refuse(c, 500, ResponseCode::CodeError, "Возникла ошибка при определении места хранения файлов");
      return;
    }
    auto options = common::ParseFileStoreOptions(**settings);
    if (!options) {
      response::ErrorWrongJson(c, {WithErrors({options.error()})});
      return;
    }
    conn.reset();  // the file is served without holding a connection
    // The database id is worked out again from the host, as the connection that carried it is
    // gone.
    auto fs = files::OpenServingStore(config.EnsureUploadsDir(config.GetDatabaseId(c.Host())), *options, c.StopToken());
    if (!fs) {
      c.AbortWithStatus(500);
      return;
    }
    const bool remote = options->Type == "s3";
    // True means the file has been answered. Otherwise a remote store's failure is a 500 and a
    // file absent from the local directory a 404.
    if (files::ServeStoredFile(c, *fs, fname, remote, origName)) return;
    if (remote)
      Refuse(c, 500, ResponseCode::CodeError, "Возникла ошибка при получении файла");
    else
      c.AbortWithStatus(404);
  };
}

// Deleting when there is no own photo removes zero rows, which SQL does not treat as an error, so
// repeating the request also succeeds.
httpserver::Handler DeletePhoto(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto conn = request::Connect(c, config);
    if (!conn) return;
    conn->Add(kDelete);
    conn->SetParam("userId", request::UserId(c));
    if (auto st = conn->Exec(dbpg::QueryType::Delete); !st) {
      response::ErrorQuery(c, {WithMessage("Возникла ошибка при удалении фото пользователя"), WithErrors({st.error()})});
      return;
    }
    response::Success(c, "Фото успешно удалено", boost::json::value("ok"));
  };
}

}  // namespace tarvik::api::user
