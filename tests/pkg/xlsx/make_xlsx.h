#pragma once
// Makes a workbook for a test through openpyxl (Debian's python3-openpyxl, run by
// /usr/bin/python3); the workbook is described in make_xlsx.py's JSON.

#include <gtest/gtest.h>

#include <string>

#include "tests/pkg/xlsx/run_python.h"

namespace tarvik::testing {

inline bool MakeXlsx(const std::string& path, const std::string& specJson) {
  std::string quoted = "'";
  for (char ch : specJson) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  quoted += "'";
  const std::string command = "/usr/bin/python3 " TARVIK_MAKE_XLSX " '" + path + "' " + quoted + " 2>&1";
  std::string text;
  if (!RunCaptured(command, text)) {
    ADD_FAILURE() << "openpyxl cannot write " << path << ": " << text;
    return false;
  }
  return true;
}

}  // namespace tarvik::testing
