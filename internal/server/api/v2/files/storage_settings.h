#pragma once
// The file-store settings as the upload and download read them: on the handler's connection,
// their failures answered by the caller.

#include <optional>
#include <variant>

#include "internal/server/common/file_store_options.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/httpserver/context.h"

namespace tarvik::api::files {

// Reads the settings; a failure is answered (4002 for a failing query or no row, 4006 when they
// do not decode, with the decoding error when withFormatError) and gives nothing.
std::optional<common::FileStoreOptions> ReadSettings(httpserver::Context& c, dbpg::Conn& conn, bool withFormatError);

// Answers a failure of the settings read.
void AnswerSettingsFailure(httpserver::Context& c, const common::SettingsError& e, bool withFormatError);

}  // namespace tarvik::api::files
