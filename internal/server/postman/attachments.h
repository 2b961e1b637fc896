#pragma once
// The stored files a mail attaches: read through the database's file store (its uploads
// directory, or object storage when its settings say "s3"), found by their "linked_files" rows.

#include <string>
#include <string_view>
#include <vector>

#include "internal/server/postman/message.h"
#include "pkg/global/error.h"
#include "pkg/settings/config.h"

namespace tarvik::postman {

inline constexpr std::string_view kNoFileStoreText = "ошибка определения места хранения файла";

// The files in the order of ids; an id without a row, or whose lookup fails, is left out. Errors:
// the connection, the settings (kNoFileStoreText without a row), the store, a found file that
// cannot be opened or read.
global::Expected<std::vector<Attachment>> LoadAttachments(std::string_view databaseId, const settings::Config& config,
                                                          const std::vector<std::string>& ids);

}  // namespace tarvik::postman
