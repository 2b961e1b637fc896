#pragma once
// The result of engine v1's row statement as the fields and rows read it: column names in order,
// rows by number, cells by position. The rows stage reads only the cells of the page it converts
// (and the span columns of the others), so a result is read where it lies.

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <memory>
#include <string>
#include <vector>

#include "internal/server/dbpg/conn.h"

namespace tarvik::doc {

class V1Result {
public:
  virtual ~V1Result() = default;
  virtual const std::vector<std::string>& Names() const = 0;
  virtual size_t Count() const = 0;
  // The cell of row (from 0) and column (from 0); NULL when there is none.
  virtual dbpg::Cell At(size_t row, size_t col) const = 0;
};

// The last result of conn, which must outlive it; hiddenTail last columns are left out.
std::unique_ptr<V1Result> ResultOf(const dbpg::Conn& conn, size_t hiddenTail = 0);
// A result held in memory (tests, benchmarks).
std::unique_ptr<V1Result> ResultOf(std::vector<std::string> names, std::vector<dbpg::Row> rows);

// A cell as the text readers show it (NULL empty).
std::string CellText(const dbpg::Cell& c);
// A cell as a JSON value: texts, integers, reals and flags as they are, NULL as null, any other
// kind as its text.
boost::json::value CellJson(const dbpg::Cell& c, boost::json::storage_ptr sp = {});

}  // namespace tarvik::doc
