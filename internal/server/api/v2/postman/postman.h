#pragma once
// Mail about an object: the prepared mail the database offers for it (sender, recipients,
// subject, body, files), and queueing a mail, usually the prepared one as the user edited it,
// whose task then sets the object's mail flag and appends a row to its mail history.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::postman {

httpserver::Handler GetFields(common::IProgram& program);
httpserver::Handler SendMail(common::IProgram& program);

}  // namespace tarvik::api::postman
