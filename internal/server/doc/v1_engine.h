#pragma once
// One engine v1 call, stage by stage: the set-up statements, the column loop, the table's own
// dynamic columns, the assembly and the run of the row statement (GetTableRows runs them all;
// tests look at the statement and its result in between).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/table.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/table_rows.h"
#include "internal/server/doc/v1_assembly.h"
#include "internal/server/doc/v1_columns.h"
#include "internal/server/doc/v1_fields.h"
#include "internal/server/doc/v1_rows.h"
#include "pkg/global/error.h"

namespace tarvik::doc {

class V1Engine {
public:
  V1Engine(std::string_view userId, const TableOwner& owner, common::Table& table, std::string_view extraWhere,
           const TableRequest& request);

  // Up to the run of the row statement; on success its result is on Result(). A table without
  // column rows succeeds with nothing run (Ran() false). Unless all, a table whose rows are
  // independent of each other (V1Statement::pagedSql) is asked only for the table's page and
  // the count of its rows, so the cost follows the page, not the table; the answer is the same.
  global::Status Run(bool all = true);
  // After Run: the fields, the header, the totals, the mode and the rows of the page (every row
  // with all, as Run had it).
  global::Status Fill(bool all);
  // Run asked only for the page.
  bool Paged() const { return paged_; }
  // Run and Fill(true) for an export: the statement's rows read as they arrive, converted for
  // their values a window at a time (ValuesOut), none of the page's header, totals and mode;
  // begin gets the table with its fields before the first row (also without rows). The table's
  // items stay empty.
  global::Status Stream(const std::function<global::Status(const common::Table&)>& begin, const ValuesOut& values);
  bool Ran() const { return ran_; }
  const dbpg::Conn& Result() const { return conns_.at(kFinal); }
  const V1Build& Build() const { return b_; }
  const V1Statement& Statement() const { return statement_; }

private:
  static constexpr size_t kSetUp = 0, kFinal = 1, kOther = 2;
  // Rows of a stream converted together: their cells' questions go in one round.
  static constexpr size_t kStreamWindow = 1024;

  // Up to the row statement's assembly.
  global::Status Prepare();
  // The row statement on final with its values; page: the paged form (its limit and offset to bind).
  void AddStatement(dbpg::Conn& final, bool page = false) const;
  global::Status SetUp();
  global::Status ReadColumnRows();
  void EditableColumns();
  global::Status TableDynamicColumns();
  global::Status RowSpans(std::vector<RowSpanRow>& out);
  global::Status RunStatement();
  global::Status RunPage(int64_t offset, int64_t limit);
  global::Status Header(const std::vector<std::string>& headerIds);
  void Mode();

  dbpg::Conn& A() { return conns_[kSetUp]; }
  dbpg::Conn& B() { return conns_[kFinal]; }
  dbpg::Conn& C() { return conns_[kOther]; }

  TableOwner owner_;
  common::Table& t_;
  std::string extraWhere_;
  TableRequest request_;
  std::vector<dbpg::Conn> conns_;
  V1Build b_;
  std::vector<ColumnRow> rows_;
  std::unique_ptr<V1Lookups> lookups_;
  V1Statement statement_;
  bool ran_ = false;
  bool paged_ = false;
};

}  // namespace tarvik::doc
