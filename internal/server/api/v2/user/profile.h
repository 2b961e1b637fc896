#pragma once
// The signed-in user's workspace: the profile card, the base tabs, and the photo (the one the
// user sets, else the personnel one).

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::user {

httpserver::Handler GetProfile(common::IProgram& program);
httpserver::Handler GetBaseTabs(common::IProgram& program);
httpserver::Handler UploadPhoto(common::IProgram& program);
httpserver::Handler DownloadPhoto(common::IProgram& program);
httpserver::Handler DeletePhoto(common::IProgram& program);

}  // namespace tarvik::api::user
