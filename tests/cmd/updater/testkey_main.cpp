// tarvik-updater for the tests: its build key is read from TARVIK_TEST_UPDATE_PUBLIC_KEY, so a
// test can sign builds with keys of its own. Nothing else reads that variable.

#include <cstdlib>

#include "cmd/updater/commands/commands.h"

int main(int argc, char** argv) {
  const char* key = std::getenv("TARVIK_TEST_UPDATE_PUBLIC_KEY");
  return tarvik::commands::UpdaterMain(argc, argv, key ? key : "");
}
