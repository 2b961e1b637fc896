#pragma once
// Asking the database one question through a named SQL text: the runner that the cell
// predicates of documents and tables and the descriptor lookups share.
//
// Connections: a call that takes its own connection takes one pooled connection of the database
// (dbpg::NewConnection), which its text load and a failure's journal entry share, and gives it
// back on every path. Called inside a request whose handler holds a lease, it runs on a
// connection the handler holds (the pool's rule for nested work), so it never waits on the pool
// there.

#include <optional>
#include <string>
#include <string_view>

#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/named_sql.h"
#include "pkg/global/error.h"

namespace tarvik::common {

// The error texts of the lookups.
inline constexpr std::string_view kErrConnect = "возникла ошибка при подключении к базе данных";
inline constexpr std::string_view kErrDatabase = "возникла ошибка при работе с базой данных";
inline constexpr std::string_view kErrEmpty = "результат пустой";

// One question: a named text (loaded without a context), its bound values and how it runs.
struct Question {
  std::string_view title;
  dbpg::ParamMap params;
  dbpg::QueryType kind = dbpg::QueryType::Select;  // Detect: the kind is read from the text
};

// Loads the text of title on conn (pre-processed and wrapped when ctx is given), binds params
// and runs it as kind; the load's or the statement's error.
global::Status RunNamed(dbpg::Conn& conn, std::string_view title, const dbpg::ParamMap& params, dbpg::QueryType kind,
                        const dbpg::SqlContext* ctx = nullptr);

// Row 1, column 1 as a flag: true only for a true bool; no row, NULL or a value of another kind
// is false. A failure (no connection, a missing title, a failing statement) is false and its error.
global::Result<bool> AskFlag(const Question& q, const std::string& databaseId);
// Row 1, column 1 as text (the cell reader's text; NULL and no row give the empty text). A
// failure is the empty text and its error.
global::Result<std::string> AskText(const Question& q, const std::string& databaseId);

}  // namespace tarvik::common
