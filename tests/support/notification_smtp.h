#pragma once
// The SMTP server the fixture database gives for notification mails: the one row of
// test_notify_smtp, set to a stand-in listener or to whatever JSON a test wants.

#include <string>

#include "tests/support/test_database.h"

namespace tarvik::testing {

inline void SetNotificationSmtp(TestDatabase& db, const std::string& json) {
  db.Exec("insert into test_notify_smtp (id, settings) values (1, $1::jsonb) "
          "on conflict (id) do update set settings = excluded.settings",
          {json});
}

// A listener of the stand-in with TLS from the first byte and no authentication, sending as sender.
inline void SetNotificationSmtp(TestDatabase& db, int port, const std::string& sender) {
  SetNotificationSmtp(db, R"({"serverAddress":"127.0.0.1","serverPort":)" + std::to_string(port) +
                              R"(,"isTLS":true,"authMethod":"no","userName":")" + sender + "\"}");
}

}  // namespace tarvik::testing
