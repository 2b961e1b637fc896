/*
 * Reads the file-store settings over the handler's own connection and turns a failure into the
 * HTTP answer.
 */
#include "internal/server/api/v2/files/storage_settings.h"

#include "internal/server/common/store_generated_file.h"
#include "internal/server/response/response.h"

namespace tarvik::api::files {

void AnswerSettingsFailure(httpserver::Context& c, const common::SettingsError& e, bool withFormatError) {
  // A failed read is a query error and carries its cause; other failures count as wrong JSON, and
  // withFormatError decides whether the cause is shown.
  if (e.kind == common::SettingsFailure::Read) {
    response::ErrorQuery(c, {response::WithErrors({e.error})});
  } else if (withFormatError) {
    response::ErrorWrongJson(c, {response::WithErrors({e.error})});
  } else {
    response::ErrorWrongJson(c);
  }
}

std::optional<common::FileStoreOptions> ReadSettings(httpserver::Context& c, dbpg::Conn& conn, bool withFormatError) {
  auto read = common::ReadFileStoreOptions(common::NamedFirstCell(conn));
  // The read gives either the options or an error; after the error is answered, the empty result
  // tells the caller to stop.
  if (auto* failed = std::get_if<common::SettingsError>(&read)) {
    AnswerSettingsFailure(c, *failed, withFormatError);
    return std::nullopt;
  }
  return std::get<common::FileStoreOptions>(std::move(read));
}

}  // namespace tarvik::api::files
