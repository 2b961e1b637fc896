#pragma once
// The caller's e-mail notifications: reading and saving the settings, confirming an address
// (the database stores it and makes a code, which is mailed there and sent back by the user; the
// database decides whether it matches) and switching the mails off.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::user {

httpserver::Handler GetEmailNotificationsSettings(common::IProgram& program);
httpserver::Handler SetEmailNotificationsSettings(common::IProgram& program);
httpserver::Handler EmailSubscribe(common::IProgram& program);
httpserver::Handler EmailSubscribeConfirm(common::IProgram& program);
httpserver::Handler EmailUnsubscribe(common::IProgram& program);

}  // namespace tarvik::api::user
