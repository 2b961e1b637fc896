#pragma once
// The steps of a selection list that come after its source is chosen, shared by the document
// list (selection_lists.h) and its service twin: the metadata of the source title (search
// columns, column cache, sum list), the statement around the source, the manual-reload
// statement of a first run, the run and its columns, the write-back of the column cache, the
// page, the first-run flags, the row cells and the create buttons.
//
// The list connection runs the source, the statement and the create buttons; the metadata
// connection the metadata texts and the write-back; both belong to the caller. Failures of the
// metadata texts are not reported: a pass goes on without what they would have given.

#include <boost/json/object.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/config_param.h"
#include "internal/server/common/selection_list.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/named_sql.h"
#include "pkg/global/error.h"

namespace tarvik::doc {

// What the metadata texts of a source title give one pass.
struct ListMetadata {
  bool discovery = false;      // the title's columns are not known yet: this pass only learns them
  std::string searchColumns;   // the search column list (SQL of the database's metadata text)
  boost::json::object cache;   // column name to its cached entry ("sumcolumn")
  std::string selectList = "*";
};

// Runs "Формирование массива полей для общего поиска" for title; on the first pass a true second
// cell makes the pass a discovery pass. Otherwise reads the search column list, the column cache
// ("sys_sql columns") and the outer select list ("Формирование списка полей с sumcolumn").
ListMetadata ReadListMetadata(dbpg::Conn& meta, std::string_view title, bool firstPass);

// ",ARRAY[<list>] id_", or nothing for an empty list.
std::string SearchArrayText(std::string_view searchColumns);

// The statement around the source: search array, conditions and order; " limit 0" for a
// discovery pass.
std::string ListStatement(std::string_view selectList, std::string_view searchArray, std::string_view source,
                          std::string_view condition, std::string_view order, bool discovery);

// The statement of a manual-reload list's first run: one row of empty cells under the cached
// column names of title, with the column definitions of "columnsManualReloadColumns" (run on
// aux). Nothing changes when that text answers no row; its failure is returned.
global::Status ManualReloadStatement(dbpg::Conn& aux, std::string_view title, std::string& statement);

// One result column as the list reads it.
enum class ListColumnKind { Id, Hidden, Visible };
struct ListColumn {
  ListColumnKind kind = ListColumnKind::Visible;
  std::string name;
  int position = 0;  // visible columns: their key is "c" and this number (from 1)
};

// The run of a statement: its columns, its row count and the rows kept for the answer (row 1,
// for the sums, and the rows of the pages that may be answered).
struct ListResult {
  std::vector<dbpg::Column> columns;
  std::vector<ListColumn> layout;
  int64_t count = 0;
  std::map<int64_t, std::vector<dbpg::Cell>> kept;  // row number from 0 to its cells
};

// Which rows a run keeps: all of them, or page 1 and the asked page (the asked page becomes page
// 1 when it lies past the end).
struct RowsWanted {
  bool all = false;
  int64_t page = 0;
  int64_t perPage = 0;
  bool Keeps(int64_t row) const;
};

// Runs the list connection's buffer as one statement, keeping only the wanted rows.
global::Expected<ListResult> RunListStatement(dbpg::Conn& list, const RowsWanted& wanted);

// The client column type of a database type; a name beginning with "Дата" is a date.
std::string ListColumnType(const dbpg::Column& column);

// The fields of the visible columns: caption and label the name (a summed column's label with
// "[br]∑[bs]" and the sum of row 1), type by ListColumnType when typed, sortable and visible.
std::vector<common::TableField> ListFields(const ListResult& result, const boost::json::object& cache, bool typed);

// Writes the fields' names and types as the column cache of title, when they differ from it.
void WriteBackColumns(dbpg::Conn& meta, std::string_view title, const std::vector<common::TableField>& fields);

// TotalRows, and CurrentPage 1 when the asked page lies past the end.
void CountAndPage(common::SelectionList& list, int64_t count);

// On a first run: ManualReload from the chosen add-menu item (buttonAddMenu) or the
// configuration, then FirstRun false.
void FinishFirstRun(common::SelectionList& list, const common::ConfigParam& config);

// How the cells of the columns of a generated source are made.
struct GeneratedColumns {
  std::map<std::string, common::ConfigParam> configs;  // column name to its configuration
  bool withOpt = true;                                 // "opt" beside "ref" (documents)
  // Services: a row id is its text, with "notselectable" lifted out of an object id; "class",
  // "style" and "format" of an object cell only when set.
  bool textIds = false;
  bool setDecorations = false;
};

// Appends the rows of the answered page (every row when all) as cells; nothing when
// ManualReload is set.
global::Status AddListRows(common::SelectionList& list, const ListResult& result, const GeneratedColumns& generated,
                           bool all);

// The text a cell gives a selection list: integers in decimal, reals fixed-point, texts as they
// are, dates, times and lists as the cell reader shows them, booleans and NULL empty.
std::string ListCellText(const dbpg::Cell& cell);

// Loads the create-button text title with ctx on the list connection, binds params, runs it and
// fills Create from its rows (class, title, organisation); a failure, or a row of fewer than
// three columns, is returned.
global::Status AddCreateButtons(dbpg::Conn& list, std::string_view title, const dbpg::SqlContext& ctx,
                                const dbpg::ParamMap& params, common::SelectionList& list_);

}  // namespace tarvik::doc
