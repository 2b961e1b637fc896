#pragma once
// Document synchronisation from 1C (POST /ext/docsync): the body goes, without a UTF-8
// byte-order mark, to pext.recive_from_1c on behalf of the caller, whose JSON answer goes back
// as it is.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::ext1c {

httpserver::Handler ReceiveObjects(common::IProgram& program);

}  // namespace tarvik::ext1c
