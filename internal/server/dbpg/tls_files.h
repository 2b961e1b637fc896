#pragma once
// Checks the three PEM files of a database's TLS settings before the pool is made, so that a bad
// file is reported at start instead of at every connection.

#include <string>

#include "pkg/global/error.h"

namespace tarvik::dbpg {

global::Status CheckTlsFiles(const std::string& rootCA, const std::string& certFile, const std::string& keyFile);

}  // namespace tarvik::dbpg
