#pragma once
// The flow the three start lists share (validate the page, count, fetch one page, map the rows)
// and what tells them apart: the list query, whether the filter also searches the category, the
// message of a failed count and the mapping of a row.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/server/common/program.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/list/records.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::list {

struct StartList {
  const std::string& (*query)();
  bool filterCategory = false;
  std::string_view countFailed;  // followed by the database's error text
  UIItem (*item)(const dbpg::Conn& conn, int row);
};

extern const StartList kDocumentClasses;
extern const StartList kReports;
extern const StartList kServices;

httpserver::Handler StartListHandler(common::IProgram& program, const StartList& list);

// perPage × (currentPage − 1) without overflow: the nearest limit instead.
int64_t PageOffset(int64_t perPage, int64_t currentPage);

}  // namespace tarvik::list
