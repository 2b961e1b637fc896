#pragma once
// A user's e-mail notification settings: the address the document-flow tasks are mailed to, its
// state (2 once the user has confirmed it with the code mailed there) and which kinds of
// notification are mailed.

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::models {

// The state of a confirmed address.
inline constexpr int64_t kEmailConfirmed = 2;

struct EmailNotificationsSettings {
  std::string Email;     // "email", left out when empty
  int64_t Status = 0;    // "status", left out when 0
  bool Private = false;  // "private": mail personal notifications (private task groups)
  bool Public = false;   // "public": mail group notifications (the other task groups)
};

// Keys in the order above.
boost::json::value ToJsonValue(const EmailNotificationsSettings& s);

// A JSON object (null: the zero record); a missing or null member keeps its zero, a member of
// another kind (a text "status", a number for "private") fails.
global::Expected<EmailNotificationsSettings> DecodeEmailNotificationsSettings(std::string_view body);

}  // namespace tarvik::models
