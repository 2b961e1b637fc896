#pragma once
// Stored files: the upload that stores files and saves their ids as a document's or service's
// value, and the two downloads, which check the caller themselves (a link may be public).

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::files {

httpserver::Handler UploadFile(common::IProgram& program);
httpserver::Handler DownloadFile(common::IProgram& program);
httpserver::Handler DownloadFileWithOrigName(common::IProgram& program);

}  // namespace tarvik::api::files
