// Decoding the reference-data answers as the service's peers read them, and the texts handed on.
#include "internal/server/jobs/refdata_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/server/jobs/refdata.h"

namespace tarvik::jobs {
namespace {

using ::testing::HasSubstr;

// Covers how member names are matched and which empty members survive encoding. The text mixes
// cases on purpose: "bic" and "BIC" both land in BIC, so the second value replaces "1", and "code"
// fills Code.
TEST(RefdataRecords, KeysMatchWithoutCaseUnknownOnesAndNullsAreSkipped) {
  auto r = DecodeBResponse(R"({"ACTBANKS":[{"bic":"1","BIC":"044525225","name":"Банк","Extra":5,"CorrAcc":null,
                                "DateOut":""}],"delBanks":null,"regions":[{"code":"45","Name":"Москва","Capital":"М"}]})");
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_TRUE(r->ActBanks);
  EXPECT_EQ((*r->ActBanks)[0].BIC, "044525225");  // the later member wins
  EXPECT_EQ((*r->ActBanks)[0].Name, "Банк");
  EXPECT_FALSE(r->DelBanks);
  // CorrAcc came as null, DateOut as an empty text and SWBIC not at all; these three are left out
  // of the encoded bank, while PtType, Adr and the others are written even when empty.
  EXPECT_EQ(EncodeActBanks(r->ActBanks),
            R"([{"PtType":"","Name":"Банк","BIC":"044525225","CntrCd":"","Rgn":"","Nnp":"","Tnp":"","Adr":"","DateIn":""}])");
  // A list that was null stays an unset optional and is encoded as null, not as an empty array.
  EXPECT_EQ(EncodeDelBanks(r->DelBanks), "null");
  EXPECT_EQ(EncodeRegions(r->Regions), R"([{"Code":"45","Name":"Москва","Capital":"М"}])");

  // Unlike an active bank, a deleted one has its DateOut written even when it is empty.
  BDelBank del;
  del.CorrAcc = "301";
  EXPECT_EQ(EncodeDelBanks(std::vector<BDelBank>{del}),
            R"([{"PtType":"","DateOut":"","Nnp":"","Tnp":"","Name":"","BIC":"","CorrAcc":"301"}])");
  // The values are given by position, and each differs from the others, so a swapped pair of
  // fields would show in the encoded text.
  BActBank full{"20", "N", "B", "C", "S", "RU", "45", "M", "г", "A", "2020-01-01", "2021-01-01"};
  EXPECT_EQ(EncodeActBanks(std::vector<BActBank>{full}),
            R"([{"PtType":"20","Name":"N","BIC":"B","CorrAcc":"C","SWBIC":"S","CntrCd":"RU","Rgn":"45","Nnp":"M",)"
            R"("Tnp":"г","Adr":"A","DateIn":"2020-01-01","DateOut":"2021-01-01"}])");
}

TEST(RefdataRecords, RatesKeepTheirNumbers) {
  auto r = DecodeRExchangeRate(R"({"onDate":"2024-02-29","valuteData":[{"id":"R01235","code":"840","chCode":"USD",
                                   "nom":1,"name":"Доллар","names":"Доллары","curs":91.5,"unitRate":92}]})");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(EncodeRExchangeRate(*r),
            R"({"onDate":"2024-02-29","valuteData":[{"id":"R01235","code":"840","chCode":"USD","nom":1,)"
            R"("name":"Доллар","names":"Доллары","curs":91.5,"unitRate":92}]})");
  // An object with no known member and a bare null both decode without an error, into a record
  // with an empty day and no list. A caller cannot tell such an answer from a real one by the
  // error alone.
  EXPECT_EQ(EncodeRExchangeRate(*DecodeRExchangeRate(R"({"detail":"x"})")), R"({"onDate":"","valuteData":null})");
  EXPECT_EQ(EncodeRExchangeRate(*DecodeRExchangeRate("null")), R"({"onDate":"","valuteData":null})");
}

TEST(RefdataRecords, AValueOfTheWrongKindFailsTheWholeDecoding) {
  // The number nom must be a plain integer that fits its type: 1e2 fails although it equals 100,
  // and 18446744073709551615 is 2^64-1, beyond a signed 64-bit integer.
  for (const char* body : {R"({"valuteData":[{"nom":1.5}]})", R"({"valuteData":[{"nom":"1"}]})",
                           R"({"valuteData":[{"nom":1e2}]})", R"({"valuteData":[{"nom":18446744073709551615}]})",
                           R"({"valuteData":[{"curs":"1.5"}]})", R"({"valuteData":{}})", R"({"onDate":20240229})",
                           R"({"valuteData":["x"]})", "<html>", "[]", ""}) {
    EXPECT_FALSE(DecodeRExchangeRate(body)) << body;
  }
  auto e = DecodeBResponse(R"({"actBanks":[{"BIC":44525225}]})");
  ASSERT_FALSE(e);
  EXPECT_THAT(e.error().Message(), HasSubstr("BActBank.BIC"));
  // An integer is accepted where a fraction may stand, nom may be negative, and a null element
  // does not fail the list.
  EXPECT_TRUE(DecodeRExchangeRate(R"({"valuteData":[{"curs":1,"unitRate":0.5,"nom":-2},null]})"));
}

TEST(RefdataRecords, ThePayloadOfTheRatesJob) {
  EXPECT_EQ(DecodeUpdateCurrencyOptions(R"({"ondate":"2024-01-01"})")->OnDate, "2024-01-01");
  EXPECT_FALSE(DecodeUpdateCurrencyOptions("x"));
  EXPECT_FALSE(DecodeUpdateCurrencyOptions(R"({"onDate":1})"));
  EXPECT_EQ(EncodeUpdateCurrencyOptions({"2024-01-01"}), R"({"onDate":"2024-01-01"})");
  // An empty day leaves the member out of the payload, whereas the encoded rates write it as an
  // empty text.
  EXPECT_EQ(EncodeUpdateCurrencyOptions({}), "{}");
}

TEST(ReferenceServiceUrl, ReplacesThePathAndSetsTheDay) {
  struct Case {
    const char* stored;
    const char* date;  // null: the banks' address
    const char* url;
  } cases[] = {
      {"http://127.0.0.1:8099/x/y?b=1", nullptr, "http://127.0.0.1:8099/api/v1/banks?b=1"},
      {"https://ref.example:8443", nullptr, "https://ref.example:8443/api/v1/banks"},
      {"http://h/p?z=1&a=2", "2024-02-29", "http://h/api/v1/exchange-rates?a=2&date=2024-02-29&z=1"},
      {"http://h", "", "http://h/api/v1/exchange-rates?date="},
      {"http://h/?date=old&q=a+b%21&&e&q=%D0%AF", "d d", "http://h/api/v1/exchange-rates?date=d+d&e=&q=a+b%21&q=%D0%AF"},
  };
  // In the last case the old date gives way to "d d", written as d+d; the empty pair between the
  // two ampersands is dropped, the bare e becomes "e=", and names are sorted while both q values
  // keep their order.
  for (const auto& c : cases) {
    std::string date = c.date ? c.date : "";
    // A null pointer and an empty day differ: the first adds no date, the second adds "date=".
    auto u = ReferenceServiceUrl(c.stored, c.date ? "/api/v1/exchange-rates" : "/api/v1/banks", c.date ? &date : nullptr);
    ASSERT_TRUE(u) << c.stored;
    EXPECT_EQ(*u, c.url) << c.stored;
  }
  EXPECT_FALSE(ReferenceServiceUrl("http://bad host", "/api/v1/banks"));
  // A broken escape in the stored query fails the call even when no day is to be set.
  EXPECT_FALSE(ReferenceServiceUrl("http://h/?a=%zz", "/api/v1/banks"));
}

}  // namespace
}  // namespace tarvik::jobs
