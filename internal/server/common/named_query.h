#pragma once
// Asking the database one question through a named SQL text: the runner that the cell
// predicates of documents and tables and the descriptor lookups share.
//
// Connections: each call takes one connection from its ConnSource (conn_source.h), which its
// text load and a failure's journal entry share, and gives it back on every path: a pooled one
// of the database for a database id; for a Conn the caller holds (a handler's lease), one of the
// held connections, so that a call inside a handler never waits on the pool.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/conn_source.h"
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
  std::string_view text = {};  // with no title: a text of the caller's own in place of a named one
};

// Loads the text of title on conn (pre-processed and wrapped when ctx is given), binds params
// and runs it as kind; the load's or the statement's error.
global::Status RunNamed(dbpg::Conn& conn, std::string_view title, const dbpg::ParamMap& params, dbpg::QueryType kind,
                        const dbpg::SqlContext* ctx = nullptr);

// Row 1, column 1 as a flag: true only for a true bool; no row, NULL or a value of another kind
// is false. A failure (no connection, a missing title, a failing statement) is false and its error.
global::Result<bool> AskFlag(const Question& q, const ConnSource& db);
// Row 1, column 1 as text (the cell reader's text; NULL and no row give the empty text). A
// failure is the empty text and its error.
global::Result<std::string> AskText(const Question& q, const ConnSource& db);
// The questions answered each as AskFlag answers it, but together on one connection: a title's
// text loaded once for all its questions, their statements sent in one round trip
// (dbpg::Conn::ExecPipelined), so a failing one fails only itself. For the independent
// questions of one task, such as the cell predicates of a table page.
std::vector<global::Result<bool>> AskFlags(const std::vector<Question>& qs, const ConnSource& db);

}  // namespace tarvik::common
