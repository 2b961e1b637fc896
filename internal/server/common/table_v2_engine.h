#pragma once
// One engine v2 call, stage by stage (GetTable runs them all; tests look at the query and the
// recorded values in between). Run is the first half up to the run of the row query and its
// counts; Render the second half: fields, header, mode and rows.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/table_v2.h"
#include <boost/json/object.hpp>

#include "internal/server/dbpg/conn.h"

namespace tarvik::common {

// A JSON member as text: a string as it is, anything else as JSON.
std::string V2MemberText(const boost::json::value& v);

class V2Engine {
public:
  V2Engine(std::string_view kind, std::string_view userId, Table& table, bool all, const TableCall& call,
           ConfigParam cp);

  // The four connections, then everything up to the counts of the row query.
  global::Status Run();
  // After Run: fields, header, mode and rows.
  global::Status Render();

  const V2Query& Query() const { return q_; }
  // The row query as it was run (empty when none ran).
  const std::string& RowQuery() const { return rowQuery_; }

private:
  static constexpr size_t kRows = 0, kCheck = 1, kMain = 2, kAux = 3;

  bool Doc() const { return q_.kind == kOwnerDoc; }
  global::Status ClearContext();
  global::Status OwnerSetUp(std::vector<V2ColumnRow>& rows);
  global::Status FirstRun();
  global::Status ColumnLoop(const std::vector<V2ColumnRow>& rows);
  global::Status Column(const V2ColumnRow& row);
  void QueryTables(const ConfigParam& rec);
  global::Status DynamicColumns(const V2ColumnRow& row, ConfigParam& rec);
  void RowObjectMenus(const ConfigParam& rec);
  global::Status ManualReload();
  global::Status PseudoTree(std::string& head, std::string& tail);
  global::Status RowQuery(const std::string& head, const std::string& tail);
  void Counts();

  // Render stages.
  void Fields(std::vector<std::string>& headerKeys, std::map<std::string, std::string>& fieldKeys);
  global::Status Header(const std::vector<std::string>& headerKeys);
  void Mode();
  global::Status Rows(const std::map<std::string, std::string>& fieldKeys);
  boost::json::value ColumnCell(const ConfigParam& R, const std::string& name, const std::string& rowId,
                                const dbpg::Cell& raw, const boost::json::object& source,
                                const boost::json::object& info, boost::json::object& carry, bool& hidden,
                                const boost::json::storage_ptr& sp);
  bool Check(dbpg::Conn& c, std::string_view fn, bool servForm, std::string_view extraKeys,
             const dbpg::ParamMap& extra);
  boost::json::object WhereDynamicQuery() const;

  dbpg::Conn& C(size_t i) { return conns_[i]; }

  std::string userId_;
  Table& t_;
  bool all_;
  TableCall call_;
  ConfigParam cp_;
  ObjectInfo obj_;
  std::string ownerId_;
  std::string tableId_;
  int64_t servId_ = 0;
  std::string appObject_;  // "serv": the application object
  bool manualReload_ = false;
  bool firstRun_ = false;
  bool groupsFromFirstRun_ = false;
  std::vector<dbpg::Conn> conns_;
  V2Query q_;
  std::string rowQuery_;
  std::string orderKey_;  // the sort key of the order text
  bool ran_ = false;
};

}  // namespace tarvik::common
