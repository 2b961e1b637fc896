#pragma once
// The service table engine's answer from its result: the fields, the hidden columns and the
// multi-level header (FillFields), the totals and the page (FillRows), each page row's cells
// (ConvertCell). The whole result is held; only the page's rows are converted, each on an
// arena of its own. What the stage asks of the database goes through AnswerLookups, so that it
// is worked out over plain inputs in tests and benchmarks.

#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/cell_rights.h"
#include "internal/server/common/table.h"
#include "internal/server/doc/table_rows.h"
#include "internal/server/doc/v1_result.h"
#include "internal/server/serv/table_query.h"
#include "pkg/global/error.h"

namespace tarvik::serv {

class ServTableEngine;

class AnswerLookups {
public:
  virtual ~AnswerLookups() = default;
  // A column menu item's check function for the column: kept only on a true answer.
  virtual bool MenuCheck(std::string_view check, int64_t columnId) = 0;
  // The multi-level header's rows as JSON text for the column keys (a JSON array of texts).
  virtual global::Expected<std::string> Header(std::string_view keys) = 0;
  // May the user edit the cell ("serv GetEdit"); a failure is a no.
  virtual bool Edit(const common::CellContext& c) = 0;
  // Does the decoration's condition hold for the cell; a failure is a no.
  virtual bool Decoration(const common::CellContext& c, std::string_view condition,
                          const boost::json::object& postdata) = 0;
};

// The lookups on the engine's held connections: menu checks, edit and decoration checks nested
// on its loads connection, the header on its header connection; newDoc is the menu checks' object.
std::unique_ptr<AnswerLookups> ServAnswerDb(ServTableEngine& engine, std::string_view newDoc);

// A column as the rows place it: its row key ("id", "c1", ...) and caption (without the sum).
struct AnswerColumn {
  std::string key;
  std::string caption;
};

// A result column's configuration: by caption, else by column key; none when the column step
// configured no such column.
const common::ConfigParam* ColumnConfig(const ServQuery& q, const std::string& name);
// Its column key: the caption's, the key itself, else its id_prmt.
std::string ColumnKey(const ServQuery& q, const std::string& name, const common::ConfigParam& c);

// What every cell of a run shares.
struct AnswerInput {
  const doc::V1Result& result;
  const ServQuery& q;
  const common::ConfigParam& tableConfig;
  const ServIds& ids;
};

// Fields, hidden columns, column menus, the caption filters and "composition"; the local column
// list. Only a failing header query is an error.
global::Expected<std::vector<AnswerColumn>> FillFields(const AnswerInput& in, common::Table& t, AnswerLookups& db);

// Totals, groups, the page window and its rows (every row with all).
global::Status FillRows(const AnswerInput& in, const std::vector<AnswerColumn>& columns, bool all, common::Table& t,
                        AnswerLookups& db);

// One cell of a page row.
struct CellInput {
  size_t row = 0;                     // the row in the result
  size_t col = 0;                     // the result column
  const AnswerColumn* column = nullptr;
  const std::vector<AnswerColumn>* columns = nullptr;  // for the row's postdata
  std::optional<size_t> level;        // the position of "lev"
  int64_t span = 0;                   // the rows the cell spans, 0 for none
  // Worked out once per column and row by the caller when it has them (else looked up here):
  // the column's configuration (null: none) and key, the row id as text.
  const common::ConfigParam* const* config = nullptr;
  const std::string* key = nullptr;
  const std::string* rowId = nullptr;
};
boost::json::object ConvertCell(const AnswerInput& in, const CellInput& cell, AnswerLookups& db,
                                boost::json::storage_ptr sp);

// The answer of an engine that ran: "composition" and "fields" emptied, then the fields and rows.
global::Status FillAnswer(ServTableEngine& engine, common::Table& t);

// The whole service table engine: the statement, then the answer (a table without column rows
// answers as the statement left it).
global::Status GetServTable(std::string_view userId, common::Table& table, std::string_view extraWhere, bool all,
                            const doc::TableRequest& request);

// A cell's integer: an integer as it is, a text of one read as it, anything else 0.
int64_t CellInt(const dbpg::Cell& c);

}  // namespace tarvik::serv
