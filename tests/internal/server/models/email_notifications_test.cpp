// The e-mail notification settings record: what is written, and what a body may hold.
#include "internal/server/models/email_notifications.h"

#include <gtest/gtest.h>

#include "pkg/global/json.h"

namespace tarvik::models {
namespace {

TEST(EmailNotificationsSettings, EmptyAddressAndZeroStatusAreLeftOut) {
  EXPECT_EQ(*global::ToJson(ToJsonValue({"a@x.ru", 2, true, false})),
            R"({"email":"a@x.ru","status":2,"private":true,"public":false})");
  // The two flags are written even when false, so the answer for empty settings is still explicit
  // about both kinds.
  EXPECT_EQ(*global::ToJson(ToJsonValue({})), R"({"private":false,"public":false})");
}

// A null, for the whole body or for one member, leaves the zero value, and an unknown member is
// skipped. A wrong kind is refused with a message that names the kind found, the field and the
// type wanted.
TEST(EmailNotificationsSettings, BodiesAreReadStrictly) {
  struct Case {
    const char* body;
    // Separates the two sorts of case: with a text here, decoding must fail with exactly that
    // message and the json column goes unused.
    const char* error;  // nullptr: decodes to the JSON below
    const char* json;
  } cases[] = {
      {R"({"email":"a@x.ru","status":2,"private":true})", nullptr,
       R"({"email":"a@x.ru","status":2,"private":true,"public":false})"},
      {"null", nullptr, R"({"private":false,"public":false})"},
      {R"({"email":null,"status":null,"public":true,"other":[1]})", nullptr, R"({"private":false,"public":true})"},
      {R"({"status":"2"})", "json: cannot decode string into field EmailNotificationsSettings.status of type int64", ""},
      {R"({"status":2.0})", "json: cannot decode double into field EmailNotificationsSettings.status of type int64", ""},
      {R"({"status":18446744073709551615})",
       "json: cannot decode uint64 into field EmailNotificationsSettings.status of type int64", ""},
      {R"({"private":1})", "json: cannot decode int64 into field EmailNotificationsSettings.private of type bool", ""},
      {R"({"email":5})", "json: cannot decode int64 into field EmailNotificationsSettings.email of type string", ""},
      {"[1]", "json: cannot decode array into EmailNotificationsSettings", ""},
      {"", "EOF", ""},
  };
  for (const auto& c : cases) {
    auto s = DecodeEmailNotificationsSettings(c.body);
    if (c.error) {
      ASSERT_FALSE(s) << c.body;
      EXPECT_EQ(s.error().Message(), c.error) << c.body;
    } else {
      // The result is compared after writing it out again, so this also covers the omit rules: a
      // null address and status are missing from the output.
      ASSERT_TRUE(s) << c.body << ": " << s.error().Message();
      EXPECT_EQ(*global::ToJson(ToJsonValue(*s)), c.json) << c.body;
    }
  }
}

}  // namespace
}  // namespace tarvik::models
