// Access-control events: the card text of a key, the stored event data, the event time, and
// the strict reading of a batch.
#include "internal/server/api/v2/ext/acs_events.h"

#include <gtest/gtest.h>

namespace tarvik::api::ext {
namespace {

// The conversion functions for access events are called directly, with no server or database: key
// to card text, event to stored JSON, seconds to time text, and batch JSON to events.
TEST(AcsEvents, TheCardTextOfAKey) {
  struct Case {
    const char* key;
    std::optional<std::string> card;
  };
  // The first byte and the next two are written as decimals padded to three and five digits: 0A is
  // 010 and 1B2C is 06956. Digits after the sixth are ignored. A short key, a non-hex character or
  // a zero in either part gives no card.
  const std::vector<Case> cases = {
      {"0A1B2C", "010,06956"}, {"0a1b2c", "010,06956"}, {"FFFFFF", "255,65535"}, {"0A1B2CDEAD", "010,06956"},
      {"00FFFF", std::nullopt}, {"0A0000", std::nullopt}, {"0A1", std::nullopt}, {"", std::nullopt},
      {"ZZ1B2C", std::nullopt}, {"0A1B2G", std::nullopt}, {"+A1B2C", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(CardText(k.key), k.card) << k.key;
}

TEST(AcsEvents, TheStoredDataAndTime) {
  AcsEvent e{.LogId = 12, .Time = 0, .EmpId = "", .InternalEmpId = 5, .AccessPoint = 3, .Direction = 1, .KeyHex = "0A1B2C"};
  EXPECT_EQ(AcsDataJson(e, "010,06956"), R"({"apid":"3","direction":"выход","key":"010,06956","log_id":"12","obj_id":"5"})");
  // Only direction 1 is an exit; any other value tried is stored as an entry.
  for (uint64_t d : {0u, 2u, 7u}) {
    e.Direction = d;
    EXPECT_NE(AcsDataJson(e, "c").find(R"("direction":"вход")"), std::string::npos) << d;
  }
  EXPECT_EQ(EventTime(0), "1970-01-01 00:00:00");
  EXPECT_EQ(EventTime(1718000000), "2024-06-10 06:13:20");
  EXPECT_EQ(EventTime(-1), "1969-12-31 23:59:59");
}

TEST(AcsEvents, ABatchIsReadStrictly) {
  // The logId is the largest unsigned 64-bit value, which a signed or floating-point read would
  // lose. The unknown field x is skipped, and a null entry becomes an event with default fields.
  auto ok = DecodeAcsEventData(
      R"({"logs":[{"logId":18446744073709551615,"time":-5,"empId":"e","internalEmpId":1,"accessPoint":2,"direction":1,"keyHex":"0A1B2C","x":1},null]})");
  ASSERT_TRUE(ok) << ok.error().Message();
  ASSERT_EQ(ok->Logs.size(), 2u);
  EXPECT_EQ(ok->Logs[0].LogId, 18446744073709551615ull);
  EXPECT_EQ(ok->Logs[0].Time, -5);
  EXPECT_EQ(ok->Logs[1].KeyHex, "");
  for (const char* bad : {R"({"logs":[{"logId":-1}]})", R"({"logs":[{"logId":1.5}]})", R"({"logs":[{"direction":"1"}]})",
                          R"({"logs":[{"keyHex":12}]})", R"({"logs":{}})", R"([1])", "not json"}) {
    EXPECT_FALSE(DecodeAcsEventData(bad)) << bad;
  }
  EXPECT_TRUE(DecodeAcsEventData(R"({"logs":[]})")->Logs.empty());
}

}  // namespace
}  // namespace tarvik::api::ext
