/*
 * Converts the e-mail notification settings to and from JSON. Writing drops an empty address and a
 * zero status, and reading leaves those members at their defaults, so the two directions agree.
 */
#include "internal/server/models/email_notifications.h"

#include <boost/json/object.hpp>

#include "internal/server/models/json_decode.h"

namespace tarvik::models {
namespace {

constexpr std::string_view kTypeName = "EmailNotificationsSettings";

}  // namespace

boost::json::value ToJsonValue(const EmailNotificationsSettings& s) {
  boost::json::object o;
  if (!s.Email.empty()) o["email"] = s.Email;
  if (s.Status != 0) o["status"] = s.Status;
  // Both switches are written even when false, so a default record gives
  // {"private":false,"public":false}.
  o["private"] = s.Private;
  o["public"] = s.Public;
  return o;
}

global::Expected<EmailNotificationsSettings> DecodeEmailNotificationsSettings(std::string_view body) {
  auto o = ParseObject(body, kTypeName);
  if (!o) return o.error();
  EmailNotificationsSettings s;
  // Stops at the first member of a wrong kind; the half-filled s is not returned.
  if (auto st = ReadText(*o, kTypeName, "email", s.Email); !st) return st.error();
  if (auto st = ReadInt64(*o, kTypeName, "status", s.Status); !st) return st.error();
  if (auto st = ReadBool(*o, kTypeName, "private", s.Private); !st) return st.error();
  if (auto st = ReadBool(*o, kTypeName, "public", s.Public); !st) return st.error();
  return s;
}

}  // namespace tarvik::models
