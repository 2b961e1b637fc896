#include <gtest/gtest.h>

#include "internal/server/postman/records.h"
#include "pkg/global/json.h"

namespace tarvik::postman {
namespace {

const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kOrg = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

std::string Validate(const auto& record) {
  auto st = models::Validator{}.Validate(record);
  return st ? "" : st.error().Message();
}

std::string Line(std::string_view path, std::string_view field, std::string_view tag) {
  return "Key: '" + std::string(path) + "." + std::string(field) + "' Error:Field validation for '" + std::string(field) +
         "' failed on the '" + std::string(tag) + "' tag";
}

TEST(MailRecords, DecodeAndWriteWithTheOmitRules) {
  const std::string full = R"({"id":")" + kId + R"(","idObj":"o1","idOrg":")" + kOrg +
                           R"(","msg":{"from":"a@b.ru","to":["c@d.ru","c@d.ru"],"cc":["e@f.ru"],"bcc":["g@h.ru"],)"
                           R"("replyTo":["r@s.ru"],"subject":"Тема","body":"text","files":["f1","f2"]}})";
  auto m = DecodeMailData(full);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Msg.To, (std::vector<std::string>{"c@d.ru", "c@d.ru"}));
  EXPECT_EQ(m->Msg.Files, (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(*global::ToJson(ToJson(*m)), full);

  // Empty optional members are left out; an empty "to" stays a list, an absent one is null.
  auto bare = DecodeMailData(R"({"id":"x","idObj":null,"idOrg":"y","msg":{"from":"a","to":[],"cc":null,"subject":"s","body":"b"}})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*global::ToJson(ToJson(*bare)),
            R"({"id":"x","idOrg":"y","msg":{"from":"a","to":[],"subject":"s","body":"b"}})");
  auto noTo = DecodeMailData(R"({"msg":{"to":null}})");
  ASSERT_TRUE(noTo);
  EXPECT_FALSE(noTo->Msg.To.has_value());
  EXPECT_EQ(*global::ToJson(ToJson(*noTo)), R"({"id":"","idOrg":"","msg":{"from":"","to":null,"subject":"","body":""}})");

  auto s = DecodeSMTPSettings(R"({"serverAddress":"smtp.example.ru","serverPort":465,"isTLS":true,"authMethod":"no","password":null})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ServerPort, 465);
  EXPECT_TRUE(s->IsTLS);
  EXPECT_EQ(*global::ToJson(ToJson(*s)), R"({"serverAddress":"smtp.example.ru","serverPort":465,"isTLS":true,"authMethod":"no"})");
}

TEST(MailRecords, AValueOfTheWrongKindFailsTheDecoding) {
  struct Case {
    std::string json;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"id":5})", "json: cannot decode int64 into field MailData.id of type string"},
           {R"({"msg":"x"})", "json: cannot decode string into field MailData.msg of type object"},
           {R"({"msg":{"to":"a@b.ru"}})", "json: cannot decode string into field MailData.msg.to of type []string"},
           {R"({"msg":{"files":[1]}})", "json: cannot decode int64 into field MailData.msg.files of type string"},
           {R"([])", "json: cannot decode array into MailData"},
       }) {
    auto m = DecodeMailData(c.json);
    ASSERT_FALSE(m) << c.json;
    EXPECT_EQ(m.error().Message(), c.error);
  }
  EXPECT_FALSE(DecodeMailData("x"));
  for (const char* json : {R"({"serverPort":"25"})", R"({"serverPort":25.5})", R"({"serverPort":1e30})",
                           R"({"isTLS":"true"})", R"({"userName":1})", "x"}) {
    EXPECT_FALSE(DecodeSMTPSettings(json)) << json;
  }
  auto wrong = DecodeSMTPSettings(R"({"serverPort":"25"})");
  EXPECT_EQ(wrong.error().Message(), "json: cannot decode string into field SMTPSettings.serverPort of type int");
}

TEST(MailRecords, ValidationNamesNestedFieldsByPathInFieldOrder) {
  MailData empty;
  EXPECT_EQ(Validate(empty), Line("MailData", "Id", "required") + "\n" + Line("MailData", "IdOrg", "required") + "\n" +
                                 Line("MailData.Msg", "From", "required") + "\n" + Line("MailData.Msg", "To", "required") +
                                 "\n" + Line("MailData.Msg", "Subject", "required") + "\n" +
                                 Line("MailData.Msg", "Body", "required"));
  MailData ok;
  ok.Id = kId;
  ok.IdOrg = kOrg;
  ok.Msg.From = "a@b.ru";
  ok.Msg.To = std::vector<std::string>{};  // present and empty passes
  ok.Msg.Subject = "s";
  ok.Msg.Body = "b";
  EXPECT_EQ(Validate(ok), "");
  ok.Id = "abc";
  ok.Msg.Subject.clear();
  EXPECT_EQ(Validate(ok), Line("MailData", "Id", "uuid") + "\n" + Line("MailData.Msg", "Subject", "required"));
}

TEST(MailRecords, SettingsRules) {
  struct Case {
    std::string json;
    std::string failure;
  };
  const std::string base = R"("serverAddress":"smtp.example.ru","authMethod":"no")";
  for (const auto& c : std::vector<Case>{
           {"{" + base + R"(,"serverPort":25})", ""},
           {"{" + base + R"(,"serverPort":65535})", ""},
           {"{" + base + R"(,"serverPort":70000})", Line("SMTPSettings", "ServerPort", "max")},
           {"{" + base + R"(,"serverPort":0})", Line("SMTPSettings", "ServerPort", "required")},
           {"{" + base + R"(,"serverPort":-1})", Line("SMTPSettings", "ServerPort", "min")},
           {R"({"serverAddress":"h","serverPort":25,"authMethod":"login"})", Line("SMTPSettings", "AuthMethod", "oneof")},
           {R"({"serverAddress":"h","serverPort":25})", Line("SMTPSettings", "AuthMethod", "required")},
           {R"({"serverAddress":"h","serverPort":25,"authMethod":"plainText","password":"p"})",
            Line("SMTPSettings", "UserName", "required_if")},
           {R"({"serverAddress":"h","serverPort":25,"authMethod":"plainText"})",
            Line("SMTPSettings", "UserName", "required_if") + "\n" + Line("SMTPSettings", "Password", "required_if")},
           {R"({"serverAddress":"h","serverPort":25,"authMethod":"plainText","userName":"u","password":"p"})", ""},
           {R"({"serverPort":25,"authMethod":"no"})", Line("SMTPSettings", "ServerAddress", "required")},
       }) {
    auto s = DecodeSMTPSettings(c.json);
    ASSERT_TRUE(s) << c.json;
    EXPECT_EQ(Validate(*s), c.failure) << c.json;
  }
}

TEST(Validator, RulesOfOtherKindsAndFaultsInRules) {
  models::Validator v;
  int64_t n = 5;
  std::string t = "абв";
  models::OptionalTextList list = std::vector<std::string>{"a", "b"};
  auto check = [&](std::vector<models::FieldValue> fields) {
    auto st = v.ValidateFields("R", fields);
    return st ? std::string() : st.error().Message();
  };
  EXPECT_EQ(check({{"T", "min=3,max=3", "", &t, {}}}), "") << "texts are measured in characters";
  EXPECT_EQ(check({{"T", "max=2", "", &t, {}}}), Line("R", "T", "max"));
  EXPECT_EQ(check({{"L", "min=3", "", &list, {}}}), Line("R", "L", "min"));
  EXPECT_EQ(check({{"N", "oneof=4 5", "", &n, {}}}), "");
  std::string empty;
  EXPECT_EQ(check({{"E", "omitempty,uuid", "", &empty, {}}}), "") << "omitempty skips the rest for an empty value";
  EXPECT_EQ(check({{"E", "omitempty,uuid", "", &t, {}}}), Line("R", "E", "uuid"));
  for (const char* rules : {"nosuchrule", "max=x", "required_if=Other", "required_if=Missing v"}) {
    auto st = v.ValidateFields("R", {{"T", rules, "", &t, {}}});
    ASSERT_FALSE(st) << rules;
    EXPECT_EQ(st.error().Message().rfind("can't validate R: ", 0), 0u) << st.error().Message();
  }
  EXPECT_FALSE(v.ValidateFields("R", {{"N", "uuid", "", &n, {}}})) << "a text rule on an integer is a fault, not a pass";
}

}  // namespace
}  // namespace tarvik::postman
