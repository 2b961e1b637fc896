/*
 * Maps each way of failing to store an exported workbook to one answer: local store, refusal and
 * object storage failures are logged and end in a bare 500, while the others send the error to the
 * client and are not logged here.
 */
#include "internal/server/doc/export_file.h"

#include "internal/server/response/response.h"

namespace tarvik::doc {

void AnswerStoreFailure(httpserver::Context& c, const common::StoredFile& stored, const logging::Logger& log,
                        std::string_view what) {
  using response::WithErrors;
  const std::string prefix = std::string(what) + ": ";
  // failure must be set, so call this only for a store that failed. Each case returns; a new
  // StoreFailure needs its own case, or the request gets no answer here.
  switch (*stored.failure) {
    case common::StoreFailure::LocalStore:
      log.Error(prefix + "cannot store the workbook: " + stored.error.Message());
      return c.AbortWithStatus(500);
    // The workbook is stored without an acceptance check, so this cannot happen; answered as a
    // local failure should it ever be.
    case common::StoreFailure::Refused:
      log.Error(prefix + "the workbook was refused: " + stored.error.Message());
      return c.AbortWithStatus(500);
    case common::StoreFailure::SettingsRead: return response::ErrorQuery(c, {WithErrors({stored.error})});
    case common::StoreFailure::SettingsFormat: return response::ErrorWrongJson(c, {WithErrors({stored.error})});
    case common::StoreFailure::ObjectStore:
      log.Error(prefix + "cannot open the object storage: " + stored.error.Message());
      return c.AbortWithStatus(500);
    case common::StoreFailure::Upload:
      return response::Error(c, "Возникла ошибка при сохранении файла", {WithErrors({stored.error})});
  }
}

}  // namespace tarvik::doc
