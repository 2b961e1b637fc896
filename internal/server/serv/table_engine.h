#pragma once
// The service table engine up to its run: the table's configuration, mode and column rows, the
// column step, the order, the generated statement (or the table's own text) with its search,
// column and hard filters and first-run defaults, the run, and the tiered-header call. Filling the
// answer from the result is the next stage's (Result()).
//
// Connections: one lease of three of the request's database (all or none), each following the
// request's cancellation: the statement's; the tiered header's, the first-run texts' and the
// add-button checks'; and one for the mode, the column rows (copied out first), the dynamic
// columns, the rights, the captions and every text load. Lookups run nested on them, so a call
// never waits on the pool while it holds connections.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/table.h"
#include "internal/server/common/type_asp.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/table_rows.h"
#include "internal/server/serv/table_query.h"
#include "internal/server/serv/table_statement.h"
#include "pkg/global/error.h"

namespace tarvik::serv {

// The database side of the column step on held connections: rights, captions, dynamic columns
// and loads on loads, the add-button checks on checks.
std::unique_ptr<TableLookups> ServDbLookups(const dbpg::Conn& loads, const dbpg::Conn& checks, const ServIds& ids);

class ServTableEngine {
public:
  ServTableEngine(std::string_view userId, common::Table& table, std::string_view extraWhere, bool all,
                  const doc::TableRequest& request);

  // Steps up to the tiered header; on success a table with column rows has its rows on Result().
  global::Status Run();
  bool Ran() const { return ran_; }
  bool All() const { return all_; }
  const dbpg::Conn& Result() const { return conns_.at(kStatement); }
  const ServQuery& Query() const { return q_; }
  const ServIds& Ids() const { return ids_; }
  const common::ConfigParam& TableConfig() const { return config_; }
  const std::vector<common::TypeASP>& Columns() const { return asp_; }
  // The header's connection, for the stage that fills the answer.
  dbpg::Conn& Header() { return conns_.at(kHeader); }
  dbpg::Conn& Loads() { return conns_.at(kLoads); }

private:
  static constexpr size_t kStatement = 0, kHeader = 1, kLoads = 2;

  global::Status SetUp();
  global::Status ReadColumnRows(std::vector<ServColumnRow>& rows);
  global::Status FirstRun();
  global::Status Statement(const std::string& order, const TableConditions& conditions);

  dbpg::Conn& A() { return conns_[kStatement]; }
  dbpg::Conn& B() { return conns_[kHeader]; }
  dbpg::Conn& C() { return conns_[kLoads]; }

  common::Table& t_;
  std::string extraWhere_;
  bool all_;
  doc::TableRequest request_;
  ServIds ids_;
  common::ConfigParam config_;
  std::vector<common::TypeASP> asp_;
  std::vector<dbpg::Conn> conns_;
  ServQuery q_;
  bool ran_ = false;
};

// getTable's first stage: the engine run for the user's table (extraWhere appended to the row
// condition as the caller composed it; all kept for the answer's stage). The engine, holding its
// connections and result, or the error.
global::Expected<std::unique_ptr<ServTableEngine>> RunTableStatement(std::string_view userId, common::Table& table,
                                                                     std::string_view extraWhere, bool all,
                                                                     const doc::TableRequest& request);

}  // namespace tarvik::serv
