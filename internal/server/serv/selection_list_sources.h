#pragma once
// The source of a service's selection list, chosen from the parameter's configuration and the
// request: print-form formats, operator lists and composite values, query lists, the add menu,
// info decoding, pick lists with their tabs and context menu, lists generated from root
// classes, the dictionary. Source texts are loaded with the service's context and bound with
// the service's values; an "=case" text names the title at run time.

#include <cstdint>
#include <string>

#include "internal/server/common/config_param.h"
#include "internal/server/common/selection_list.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/doc/selection_passes.h"
#include "pkg/global/error.h"

namespace tarvik::serv {

// The request of a service's list. list.IdCol holds the column's parameter without its range.
struct ServiceListCall {
  int64_t servId = 0;
  int64_t prmtId = 0;
  const std::string& idServ;
  const std::string& idPrmt;
  const std::string& idOrg;
  const std::string& userId;
  std::string range;  // of "id_col"
  common::SelectionList& list;
  dbpg::Conn& conn;  // the list connection
  dbpg::Conn& aux;   // the attribute queries'

  int64_t ColumnId() const;  // the decimal id in "id_col", 0 when empty
};

// The context of service source texts, and the values bound to them.
dbpg::SqlContext ServiceContext(const ServiceListCall& call);
void BindService(const ServiceListCall& call, dbpg::Conn& conn);

// config is the pass's own copy: the step sets its "queryselect" (print forms) and
// "manualReloadList" (add-menu item, tab).
global::Expected<doc::ChosenSource> ChooseServiceSource(ServiceListCall& call, common::ConfigParam& config);

}  // namespace tarvik::serv
