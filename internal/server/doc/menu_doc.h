#pragma once
// The document menu: the command groups a card shows (create, the workflow state with its
// transitions, printed forms, additional actions), assembled from the rows of named SQL texts in
// a fixed order with fixed titles. The card puts it under "menu"; the save and table handlers
// rebuild it when a database result asks for a menu refresh.
//
// Connections: two, the second serving only the state's title. Given a database id, the menu
// takes them as one lease of that database's pool. Given the Conns a handler holds, it runs
// nested on them (the descriptor lookup, text loads and journal entries too) and never waits on
// the pool, which the handler's own lease may have exhausted.

#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/menu.h"

namespace tarvik::dbpg {
class Conn;
}

namespace tarvik::doc {

// The failure texts; each comes with an empty menu.
inline constexpr std::string_view kMenuErrConnect = "Возникла ошибка при подключении к базе данных";
inline constexpr std::string_view kMenuErrObject = "Возникла ошибка";
inline constexpr std::string_view kMenuErrDatabase = "Возникла ошибка при работе с базой данных";
inline constexpr std::string_view kMenuErrClass = "Ошибка! Не удалось определить класс";
inline constexpr std::string_view kMenuErrLoad = "Ошибка при загрузке документа";

// The groups and an error text, empty on success.
struct MenuResult {
  std::vector<common::MenuDoc> menu;
  std::string error;
};

// The menu of the document for the card link: the four groups for an empty link or
// "all_document", an empty list for any other link. Never answers a request: callers answer the
// error text or carry on without a menu.
MenuResult GetMenuDoc(const std::string& databaseId, std::string_view link, std::string_view userId,
                      std::string_view docId);
MenuResult GetMenuDoc(const dbpg::Conn& main, const dbpg::Conn& second, std::string_view link,
                      std::string_view userId, std::string_view docId);

}  // namespace tarvik::doc
