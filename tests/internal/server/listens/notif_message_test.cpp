// The document-flow payload and the websocket message made of it.
#include "internal/server/listens/notif_message.h"

#include <gtest/gtest.h>

namespace tarvik::listens {
namespace {

TEST(NotifMessage, Decoding) {
  // The unknown member "extra" is passed over, not refused.
  auto m = DecodeNotifMessage(R"({"cmd":"tasks.add","data":[1],"idpers":"u","idobj":"o","idvos":"v","extra":5})");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Cmd, "tasks.add");
  EXPECT_EQ(m->IdPers, "u");
  EXPECT_EQ(m->IdObj, "o");
  EXPECT_EQ(m->IdVos, "v");
  // Data is optional, so its presence is asserted before the dereference below.
  ASSERT_TRUE(m->Data);
  EXPECT_TRUE(m->Data->is_array());

  // A bare null decodes to an empty message instead of an error, and a null member leaves its
  // field unset, so null data counts as no data.
  auto empty = DecodeNotifMessage("null");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Cmd, "");
  EXPECT_FALSE(empty->Data);
  auto nulls = DecodeNotifMessage(R"({"cmd":null,"data":null,"idpers":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->Data);

  // An empty text means that the refusal is checked but not its wording.
  const std::pair<const char*, const char*> refused[] = {
      {"abc", ""},
      {"", ""},
      {R"({"cmd":5})", "json: cannot decode int64 into field NotifMessage.cmd of type string"},
      {R"({"idpers":{"a":1}})", "json: cannot decode object into field NotifMessage.idpers of type string"},
      {R"([{"cmd":"x"}])", "json: cannot decode array into NotifMessage"},
  };
  for (const auto& [payload, text] : refused) {
    auto r = DecodeNotifMessage(payload);
    ASSERT_FALSE(r) << payload;
    if (*text) {
      EXPECT_EQ(r.error().Message(), text) << payload;
    }
  }
}

// The three id members are dropped on the way to the client, and object keys come out sorted at
// every depth.
TEST(NotifMessage, TheWebsocketMessageCarriesCmdAndDataOnly) {
  // A missing cmd becomes "", while missing or null data is left out altogether. 9007199254740993
  // is 2^53 + 1, which no double can hold, so it comes out as 9007199254740992.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"cmd":"t","idpers":"U","data":{"z":1,"a":{"y":2,"b":0.5}}})", R"({"cmd":"t","data":{"a":{"b":0.5,"y":2},"z":1}})"},
      {R"({"cmd":"t","idobj":"O","idvos":"V"})", R"({"cmd":"t"})"},
      {R"({"data":null})", R"({"cmd":""})"},
      // Numbers go through doubles, as the web client reads them.
      {R"({"cmd":"n","data":[9007199254740993,1.5e300,-3,1e3,[{"b":1,"a":2}]]})",
       R"({"cmd":"n","data":[9007199254740992,1.5e+300,-3,1000,[{"a":2,"b":1}]]})"},
      {R"({"cmd":"s","data":"текст"})", R"({"cmd":"s","data":"текст"})"},
  };
  for (const auto& [payload, expected] : cases) {
    auto m = DecodeNotifMessage(payload);
    ASSERT_TRUE(m) << payload;
    auto text = WebsocketMessage(*m);
    ASSERT_TRUE(text) << payload;
    EXPECT_EQ(*text, expected) << payload;
  }
}

}  // namespace
}  // namespace tarvik::listens
