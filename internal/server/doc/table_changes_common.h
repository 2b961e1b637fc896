#pragma once
// What the table row handlers (table_changes.h) share: the check of the user's right to change a
// table's rows, the answer to a refused change, the reading of a row function's result and the
// class that a "parameter" table lists.

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/program.h"
#include "internal/server/common/result_protocol.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"
#include "pkg/httpserver/context.h"

namespace tarvik::doc {

// The organisation of the classes that are system-wide.
inline constexpr std::string_view kSystemOrg = "b8eaab30-0ba9-4fb4-99d8-2284eb9816d3";

// Where the right to the table is asked: the named text "doc GetDostup", or the fixed text over
// pglobal.dostup_get_param (adding all rows).
enum class TableRightText { Named, Fixed };
// Which row right is asked after it.
enum class RowRight { Add, Delete };

struct TableChange {
  std::string docId;
  int64_t prmtId = 0;
  std::string userId;
};

// The table and document of the path (":idDoc", ":idPrmt" read as a decimal, 0 for no number)
// and the caller.
TableChange PathChange(const httpserver::Context& c);

// k connections of the request's database as one lease, never cancelled by the client going;
// a failure answers 4001 with the error.
std::optional<std::vector<dbpg::Conn>> TakeConnections(httpserver::Context& c, const common::IProgram& program, int k);

// Whether the user may change the table's rows: the right to the table (with the document's
// descriptor; a failed lookup leaves it empty), then the row right (GetAdd or GetDelTable). Runs
// on conn (nested lookups too). A refusal, or a failed row right, answers the reload of the
// document; a failed table right query answers 4002; both return false.
bool MayChangeRows(httpserver::Context& c, dbpg::Conn& conn, TableRightText text, RowRight right, const TableChange& t);

// Code 0 with {<document id>: {"reload": []}}: the client reloads the card, nothing changed.
void AnswerNoRight(httpserver::Context& c, std::string_view docId);

// Row 1, column 1 of conn's last result as text: empty for no row or NULL.
std::string FirstCellText(const dbpg::Conn& conn);

// The answer to a row function's result text: "OK" when it is empty (no row or NULL too);
// otherwise the object (text that is no object reads as an empty one), without "rows" when
// dropRows is set, by the policy under docId.
void AnswerRowsResult(httpserver::Context& c, std::string_view text, std::string_view docId,
                      const common::ResultPolicy& policy, bool dropRows = false);

// The policies of the handlers: adding and saving a cell read "error", "refreshMenu", "warning"
// and "success"; deleting "error", then "warning" (which stays in the object) before
// "refreshMenu"; adding all only "error". "info" always stays in the object.
common::ResultPolicy AddPolicy(common::MenuBuilder menu);
common::ResultPolicy DeletePolicy(common::MenuBuilder menu);
common::ResultPolicy AddAllPolicy();

// The document's menu, built on the handler's two connections, for a true "refreshMenu".
common::MenuBuilder DocumentMenu(const dbpg::Conn& main, const dbpg::Conn& second, std::string userId,
                                 std::string docId);

// The class that the document's "parameter" table lists: its value of parameter 20002616 in
// op_num (0 when it has none).
global::Expected<int64_t> ListedClass(dbpg::Conn& conn, std::string_view docId);

// The parts of a row id between its "#" marks ("8#GR1" is a group row, "9#10#11" a row of
// several objects).
std::vector<std::string_view> RowIdParts(std::string_view rowId);

// A column or table name from the configuration as a quoted identifier, when it is a plain
// lower-case name ([a-z_][a-z0-9_]*); nothing otherwise.
std::optional<std::string> ConfigIdentifier(std::string_view name);

// A text value with its apostrophes doubled, as the stored save functions read it; any other
// value is left as it came.
void DoubleApostrophes(boost::json::value& v);

// How the elements of a list value that are no objects count when the list is chosen as a row id:
// documents take no such list, services count the elements as not marked.
enum class ListElements { Refused, Unmarked };

// The ids of a selection list row's "id" cell, its members in key order: its texts as they are;
// objects that may be selected, and lists none of whose objects is marked "notselectable", as
// their JSON text; anything else (the cell's own flag among them) is no id.
void AddRowIds(const boost::json::value& cell, std::vector<std::string>& ids,
               ListElements elements = ListElements::Refused);

// The picked entries of a list value, [{"id": ..., "label": ...}, ...], as their ids joined by
// ","; nothing when the text is no such list.
std::optional<std::string> PickedIds(std::string_view text);

}  // namespace tarvik::doc
