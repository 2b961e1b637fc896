#pragma once
// The stand-in report program of the tests (report_stub.sh beside this file): a shell script
// steered by REPORT_STUB_* variables of the environment it inherits.

#include <string>

namespace tarvik::testing {

inline std::string ReportStubPath() { return TARVIK_REPORT_STUB; }

}  // namespace tarvik::testing
