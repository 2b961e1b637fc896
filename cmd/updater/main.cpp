// tarvik-updater: migrates the project databases and replaces its own executable; the key that
// signs its builds is fixed when it is built (TARVIK_UPDATE_PUBLIC_KEY).

#include "cmd/updater/commands/commands.h"
#include "update_key.h"

int main(int argc, char** argv) { return tarvik::commands::UpdaterMain(argc, argv, TARVIK_UPDATE_PUBLIC_KEY); }
