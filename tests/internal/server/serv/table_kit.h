/*
 * Answers each lookup from maps a test fills beforehand, and records the column ids and join
 * titles it was asked for, so that a statement can be built and checked without a database.
 */
#pragma once
// The database side of a service table's column step answered from memory, for the tests and
// benchmarks of the generated statement.

#include <map>
#include <string>
#include <vector>

#include "internal/server/serv/table_query.h"

namespace tarvik::testing {

class FakeServLookups : public serv::TableLookups {
public:
  std::vector<int64_t> states;
  std::map<std::string, std::string> names;  // default caption to the columnName caption
  std::map<std::string, std::vector<serv::DynamicColumn>> dynamic;
  std::map<std::string, bool> checks;
  std::vector<std::string> joins;
  std::map<std::string, std::string> bodies;

  common::StateParam StateKDO(int64_t columnId) override {
    states.push_back(columnId);
    return {true, true, true};
  }
  // The caption changes only if the parameter has a ColumnName and names holds the default
  // caption.
  std::string ColumnName(const common::ConfigParam& c, std::string_view defaultCaption) override {
    auto it = names.find(std::string(defaultCaption));
    return c.ColumnName.empty() || it == names.end() ? std::string(defaultCaption) : it->second;
  }
  // A title with no entry is an error; an entry with an empty vector is a success with no columns.
  global::Expected<std::vector<serv::DynamicColumn>> DynamicColumns(std::string_view title, int64_t) override {
    auto it = dynamic.find(std::string(title));
    if (it == dynamic.end()) return global::Error("возникла ошибка при работе с базой данных");
    return it->second;
  }
  // An unknown check reads as false, and operator[] adds it to the map.
  bool Check(std::string_view check) override { return checks[std::string(check)]; }
  std::string JoinText(std::string_view title) override {
    joins.emplace_back(title);
    return "select 1 one";
  }
  // An empty body must be entered as such: a missing title is an error.
  global::Expected<std::string> Body(std::string_view title) override {
    auto it = bodies.find(std::string(title));
    if (it == bodies.end()) return global::Error("пустой результат\n");
    return it->second;
  }
};

}  // namespace tarvik::testing
