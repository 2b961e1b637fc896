#pragma once
// The API description viewer's page and files, compiled into the executable.

#include "pkg/embedfs/embedfs.h"

namespace tarvik::swaggerui {

// "index.html", "swagger-initializer.js", "swagger-ui-bundle.js", ...
const embedfs::FS& Files();

}  // namespace tarvik::swaggerui
