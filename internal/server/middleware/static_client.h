#pragma once
// The embedded web client: its files with a 300-second cache lifetime, per-database override
// icons from the overrides folder, and the single-page fallback for paths no route serves.

#include <string>

#include "pkg/embedfs/embedfs.h"
#include "pkg/httpserver/handler.h"
#include "pkg/settings/config.h"

namespace tarvik::middleware {

inline constexpr int kStaticMaxAge = 300;

// build: the chosen build's folder ("app" or "demo"). Paths that name nothing in it go on to
// routing.
httpserver::Handler StaticClient(embedfs::FS build, const settings::Config& config);
// The build's index.html with status 200 and no cache header.
httpserver::Handler ClientFallback(embedfs::FS build);

// The content type of a file name by its extension.
std::string ContentTypeOf(std::string_view name);

}  // namespace tarvik::middleware
