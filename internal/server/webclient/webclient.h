#pragma once
// The web client's two builds, "app" and "demo", compiled into the executable. The folder they
// come from is chosen at build time (TARVIK_WEB_CLIENT_DIR; by default our placeholder in web/).

#include "pkg/embedfs/embedfs.h"

namespace tarvik::webclient {

// Paths begin with the build's folder: "app/index.html", "demo/js/app.js", ...
const embedfs::FS& Files();

}  // namespace tarvik::webclient
