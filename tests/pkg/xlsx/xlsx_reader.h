#pragma once
// Reads a workbook back through openpyxl (Debian's python3-openpyxl, run by /usr/bin/python3):
// the sheet names and the first sheet's cells, each as text with its kind, "s:…", "n:…", "b:…"
// or "" for an empty cell.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "tests/pkg/xlsx/run_python.h"

namespace tarvik::testing {

struct ReadBook {
  std::vector<std::string> sheets;
  std::vector<std::vector<std::string>> rows;
  bool ok = false;
};

inline ReadBook ReadXlsx(const std::string& path) {
  ReadBook out;
  const std::string command = "/usr/bin/python3 " TARVIK_READ_XLSX " '" + path + "' 2>&1";
  std::string text;
  if (!RunCaptured(command, text)) {
    ADD_FAILURE() << "openpyxl cannot read " << path << ": " << text;
    return out;
  }
  auto v = boost::json::parse(text);
  for (const auto& s : v.at("sheets").as_array()) out.sheets.emplace_back(s.as_string());
  for (const auto& r : v.at("rows").as_array()) {
    std::vector<std::string> row;
    for (const auto& c : r.as_array()) {
      const std::string t(c.at("t").as_string());
      if (t == "e") row.emplace_back();
      else if (t == "s") row.push_back("s:" + std::string(c.at("v").as_string()));
      else if (t == "b") row.push_back(std::string("b:") + (c.at("v").as_bool() ? "true" : "false"));
      else row.push_back("n:" + std::string(c.at("v").as_string()));
    }
    out.rows.push_back(std::move(row));
  }
  out.ok = true;
  return out;
}

}  // namespace tarvik::testing
