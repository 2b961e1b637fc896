#pragma once
// The document a route of a document names by its path (":idDoc"), checked before anything else.

#include <optional>
#include <string>
#include <string_view>

#include "internal/server/models/validator.h"
#include "pkg/httpserver/context.h"

namespace tarvik::doc {

inline constexpr std::string_view kWrongDocId = "Неправильный идентификатор документа";

// ":idDoc" when it passes "required,uuid"; otherwise answers 4005 kWrongDocId (with the
// validation error among the errors when withError) and returns nothing.
std::optional<std::string> DocumentIdParam(httpserver::Context& c, const models::Validator& v, bool withError = false);

}  // namespace tarvik::doc
