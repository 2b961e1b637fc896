/*
 * Looks the environment up again on each call; the directory itself is not checked.
 */
#include "pkg/global/tempdir.h"

#include <cstdlib>

namespace tarvik::global {

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

}  // namespace tarvik::global
