#pragma once
// What the table and registry exports share besides the sheet: the workbook file of one export,
// removed however the export ends, and the answer to a failure of storing it.

#include <filesystem>
#include <string>
#include <string_view>

#include "internal/server/common/store_generated_file.h"
#include "pkg/httpserver/context.h"
#include "pkg/logging/logging.h"

namespace tarvik::doc {

class ExportFile {
public:
  explicit ExportFile(std::string path) : path_(std::move(path)) {}
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;
  ~ExportFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

// The local store or the object storage failing: logged (what names the export) and HTTP 500
// without a body; the settings not read: 4002, not of the settings' form: 4006, both with the
// error; an upload failing: 4000 "Возникла ошибка при сохранении файла" with the error.
void AnswerStoreFailure(httpserver::Context& c, const common::StoredFile& stored, const logging::Logger& log,
                        std::string_view what);

}  // namespace tarvik::doc
