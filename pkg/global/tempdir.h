#pragma once
// The directory for temporary files: TMPDIR when it is set and not empty, else "/tmp".

#include <string>

namespace tarvik::global {

std::string TempDirectory();

}  // namespace tarvik::global
