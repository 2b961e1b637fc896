#pragma once
// Selection tabs: POST /doc/getTabs answers the tabs shown above the selection dialogue of a link
// parameter or a table cell, as the named SQL text "Список вкладок для списков выбора" lists
// them. The body is a save request; only its parameter, document, row and column are read.
// Services list their tabs the same way with a text and bindings of their own (TabsQuery).
//
// Connections: one of the request's database; the documents' is cancelled when the client goes.

#include <string_view>

#include "internal/server/common/program.h"
#include "internal/server/common/save_param.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

// What one owner of selection dialogues asks its tabs with.
struct TabsQuery {
  std::string_view title;  // the named text
  // Its parameters from the body and the caller.
  dbpg::ParamMap (*params)(const common::SaveParam& body, const std::string& userId);
  // The answer to the text failing.
  void (*failed)(httpserver::Context& c, const global::Error& e);
  // Whether the client going cancels the text.
  bool cancelled = true;
};

httpserver::Handler GetTabs(common::IProgram& program);
httpserver::Handler GetTabs(common::IProgram& program, TabsQuery query);

// "Ошибка при получении списка вкладок", the failure of every tabs text.
inline constexpr std::string_view kTabsFailed = "Ошибка при получении списка вкладок";

}  // namespace tarvik::doc
