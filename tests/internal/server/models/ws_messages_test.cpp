// The exchange message with the 1C agents: every member read with its own kind, unknown members
// dropped, and written back in the record's order with the empty ones left out.
#include "internal/server/models/ws_messages.h"

#include <gtest/gtest.h>

#include "pkg/global/json.h"

namespace tarvik::models {
namespace {

// Dereferences the result unchecked, so it is meant for messages that can be serialized. Comparing
// the whole text makes member order part of each check.
std::string Text(const MessageAgent1C& m) { return *global::ToJson(ToJsonValue(m)); }

TEST(MessageAgent1C, ReadAndWrittenInTheRecordsOrder) {
  // The input order is deliberately unlike the expected one, and the expected text shows what is
  // lost on the way: the null dataUpdate, the null "n" inside params, the empty errDetailed and
  // the unknown members "x" and "unknown". The empty second element of foundCases stays as {}, so
  // the list keeps its length.
  auto m = DecodeMessageAgent1C(
      R"({"url":"u","needCreate":true,"cntFoundObj":2,"foundCases":[{"cntFoundObj":1,"foundData":[1],"findCase":{"b":"2","a":"1"},"x":0},{}],)"
      R"("dataBefore":{"b":1},"dataUpdate":null,"dataMain":{"m":"O'B"},"mainMethod":"PATCH","correctMethod":"POST",)"
      R"("lastQueryMethod":"GET","lastQuery":{"q":"1"},"findCases":[{"Code":"7"}],"params":{"id_seq":"7","n":null},)"
      R"("headers":{"H":"v"},"errDetailed":"","err":"e","data":{"d":1},"key":"k","cmd":"response","unknown":{"deep":[1]}})");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(Text(*m),
            R"({"cmd":"response","key":"k","data":{"d":1},"err":"e","headers":{"H":"v"},"params":{"id_seq":"7"},)"
            R"("findCases":[{"Code":"7"}],"lastQuery":{"q":"1"},"lastQueryMethod":"GET","correctMethod":"POST","mainMethod":"PATCH",)"
            R"("dataMain":{"m":"O'B"},"dataBefore":{"b":1},"foundCases":[{"findCase":{"a":"1","b":"2"},"foundData":[1],"cntFoundObj":1},{}],)"
            R"("cntFoundObj":2,"needCreate":true,"url":"u"})");
  auto empty = DecodeMessageAgent1C("null");
  ASSERT_TRUE(empty);
  // A JSON null decodes to a default message, not to an error. Its cmd is written even when empty,
  // unlike the other members.
  EXPECT_EQ(Text(*empty), R"({"cmd":""})");
}

TEST(MessageAgent1C, AMemberOfAnotherKindIsRefused) {
  // Each entry breaks one rule, nested members included: 1.5 is refused for the integer
  // cntFoundObj, and a number is refused inside the text map params.
  for (const char* bad : {R"({"cmd":1})", R"({"params":{"id_seq":7}})", R"({"params":"x"})", R"({"headers":{"h":true}})",
                          R"({"findCases":{}})", R"({"findCases":[{"a":1}]})", R"({"foundCases":[1]})",
                          R"({"foundCases":[{"cntFoundObj":"1"}]})", R"({"cntFoundObj":1.5})", R"({"cntFoundObj":"2"})",
                          R"({"needCreate":"true"})", R"({"url":[]})", R"([])", "not json"}) {
    EXPECT_FALSE(DecodeMessageAgent1C(bad)) << bad;
  }
}

TEST(AgentConfig, AlwaysWritesItsThreeTexts) {
  EXPECT_EQ(*global::ToJson(ToJsonValue(AgentConfig{})), R"({"target":{"url":"","username":"","password":""}})");
}

}  // namespace
}  // namespace tarvik::models
