/*
 * Tests the token service as a whole: the bytes it issues, the payloads it reads back, the time
 * limits and the refusals. Make builds a service over the suite's shared key with a clock that
 * reads now_, so a test moves time by assigning that field. Tokens come either from CreateToken
 * or, where the service would not issue them itself, from BuildToken, which signs arbitrary header
 * and claims text. Refusals are compared by their full message, which also shows at which stage of
 * parsing a token was stopped.
 */
#include "pkg/tukan/tukan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "internal/server/models/token_meta.h"
#include "pkg/global/json.h"
#include "pkg/tukan/base64url.h"
#include "tests/pkg/tukan/test_keys.h"

namespace tarvik::tukan {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;
using testing::BuildToken;
using testing::Signer;

// Seconds since the Unix epoch; expected claims such as 1700000900 are this value plus a lifetime.
constexpr int64_t kNow = 1700000000;

class TukanTest : public ::testing::Test {
protected:
  // RSA generation is slow, so both keys are made once and shared by the suite's tests. The second
  // one exists to sign tokens that the service must not accept.
  static void SetUpTestSuite() {
    key_ = new testing::KeyPtr(testing::GenerateRsa());
    other_key_ = new testing::KeyPtr(testing::GenerateRsa());
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }

  // A token service over key_ whose clock reads now_.
  Tukan Make() {
    auto t = NewTukan(testing::PrivatePkcs1Pem(key_->get()), testing::PublicPkixPem(key_->get()),
                      [this] { return now_; });
    EXPECT_TRUE(t.ok()) << t.error().Message();
    return std::move(t).value();
  }

  // Splits at each dot and keeps empty pieces: "a.b." gives "a", "b" and "". The rest after the
  // last dot is always added, so even an empty token yields one segment.
  static std::vector<std::string> Segments(const std::string& token) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1) {
      out.push_back(token.substr(start, dot - start));
    }
    out.push_back(token.substr(start));
    return out;
  }

  static inline testing::KeyPtr* key_ = nullptr;
  static inline testing::KeyPtr* other_key_ = nullptr;
  // The extra 900ms tells cutting from rounding: cut, the issue time is 1700000000; rounded, it
  // would be 1700000001.
  system_clock::time_point now_ = system_clock::time_point(std::chrono::seconds(kNow)) + 900ms;
};

TEST_F(TukanTest, TokenHasTheFixedHeaderAndClaimsInOrder) {
  Tukan tukan = Make();
  // 1.25 has to keep its fraction while 100.0 has to be written as 100. The object keeps its
  // insertion order, which the exact text below relies on.
  boost::json::object data{{"userId", "u1"}, {"n", 1.25}, {"big", 100.0}};
  auto token = tukan.CreateToken(data, 15min);
  ASSERT_TRUE(token.ok()) << token.error().Message();
  EXPECT_EQ(token->find_first_of("+/="), std::string::npos);

  auto parts = Segments(*token);
  // An assertion, because the three segments are indexed below.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(*Base64UrlDecode(parts[0]), R"({"alg":"RS256","typ":"JWT"})");
  // Sub-second parts of the clock are cut off; the numbers are written by our own writer.
  EXPECT_EQ(*Base64UrlDecode(parts[1]),
            R"({"dat":{"userId":"u1","n":1.25,"big":100},"exp":1700000900,"nbf":1700000000,"iat":1700000000})");
  // An independent RS256 check of the signature over the first two segments.
  EXPECT_EQ(*Base64UrlDecode(parts[2]), testing::SignRs256(key_->get(), parts[0] + "." + parts[1]));
}

TEST_F(TukanTest, AccessAndRefreshPayloadsRoundTrip) {
  Tukan tukan = Make();
  // The values differ from field to field, so a swapped pair would show up. The Cyrillic name
  // checks that text outside ASCII survives, and the empty last field that it is written rather
  // than left out.
  models::AccessTokenMeta meta{"fam", "db1", {{"id0", "Ann", "adm", "web", "tg0"}}, "id1", "Иван",
                               "user", "kiosk", ""};
  auto token = tukan.CreateToken(models::ToJsonValue(meta), 1min);
  ASSERT_TRUE(token.ok());
  // VerifiedData returns the dat object before it is mapped to a struct, so this pins the key
  // names and their order. The check on back below covers the mapping in the other direction.
  EXPECT_EQ(*global::ToJson(tukan.VerifiedData(*token).value()),
            R"({"familyId":"fam","databaseId":"db1","users":[{"Id":"id0","Name":"Ann","Role":"adm",)"
            R"("Interface":"web","Messenger":"tg0"}],"userId":"id1","userName":"Иван","userRole":"user",)"
            R"("userInterface":"kiosk","userMessenger":""})");

  models::AccessTokenMeta back;
  ASSERT_TRUE(tukan.ParseToken(*token, back).ok());
  EXPECT_EQ(back.FamilyId, "fam");
  EXPECT_EQ(back.DatabaseId, "db1");
  ASSERT_EQ(back.Users.size(), 1u);
  EXPECT_EQ(back.Users[0].Name, "Ann");
  EXPECT_EQ(back.Users[0].Messenger, "tg0");
  EXPECT_EQ(back.UserName, "Иван");
  EXPECT_EQ(back.UserInterface, "kiosk");

  auto refreshToken = tukan.CreateToken(models::ToJsonValue(models::RefreshTokenMeta{"r1", {}, "id1"}), 1h);
  EXPECT_EQ(*global::ToJson(tukan.VerifiedData(*refreshToken).value()), R"({"refreshId":"r1","users":[],"userId":"id1"})");
  models::RefreshTokenMeta refresh;
  ASSERT_TRUE(tukan.ParseToken(*refreshToken, refresh).ok());
  EXPECT_EQ(refresh.RefreshId, "r1");
  EXPECT_EQ(refresh.UserId, "id1");

  // Each token is read only as the kind it was issued as, whatever keys the two share.
  models::RefreshTokenMeta accessAsRefresh;
  auto s = tukan.ParseToken(*token, accessAsRefresh);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "could not decode data from token");
  // The outer message is the same for different decoding failures; the reason has to be read from
  // the cause.
  EXPECT_EQ(s.error().Cause()->Message(), "the token is not a refresh token");
  models::AccessTokenMeta refreshAsAccess;
  s = tukan.ParseToken(*refreshToken, refreshAsAccess);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Cause()->Message(), "the token is not an access token");
  // The refresh token does carry the userId "id1", so the empty field shows that nothing was
  // copied before the kind was refused.
  EXPECT_EQ(refreshAsAccess.UserId, "");
  // A payload with both databaseId and refreshId is ambiguous. It is correctly signed and still
  // live, and yet must be refused as either kind.
  boost::json::object both = tukan.VerifiedData(*token).value();
  both["refreshId"] = "r1";
  EXPECT_FALSE(tukan.ParseToken(*tukan.CreateToken(both, 1min), refreshAsAccess).ok());
  EXPECT_FALSE(tukan.ParseToken(*tukan.CreateToken(both, 1min), accessAsRefresh).ok());
}

TEST_F(TukanTest, TimeClaimsAreCheckedWithoutLeeway) {
  Tukan tukan = Make();
  auto token = *tukan.CreateToken(boost::json::object{{"databaseId", "db"}, {"userId", "u"}}, 10s);  // exp = kNow + 10
  struct Case {
    system_clock::duration offset;  // from kNow
    // The token is issued at kNow + 0.9s, so nbf is cut to kNow and exp to kNow + 10. A clock
    // equal to nbf is accepted and a clock equal to exp is refused, which makes the valid span run
    // from 0s up to, but not including, 10s.
    bool ok;
  } cases[] = {{-1s, false}, {0s, true}, {9s + 999ms, true}, {10s, false}, {1h, false}};
  for (const auto& c : cases) {
    // Replaces the fixture's 900ms offset as well, so each offset counts from the whole second.
    now_ = system_clock::time_point(std::chrono::seconds(kNow)) + c.offset;
    models::AccessTokenMeta meta;
    auto s = tukan.ParseToken(token, meta);
    EXPECT_EQ(s.ok(), c.ok) << (c.offset / 1ms) << "ms";
    if (c.ok) {
      EXPECT_EQ(meta.UserId, "u");
    }
  }
}

TEST_F(TukanTest, RefusesForeignAndMalformedTokens) {
  Tukan tukan = Make();
  EVP_PKEY* key = key_->get();
  const std::string rs = R"({"alg":"RS256","typ":"JWT"})";
  const std::string dat = R"("dat":{"databaseId":"db","userId":"u"})";
  // The claims carry exp but no nbf or iat; the good token at the end shows that those two may be
  // absent.
  const std::string live = "{" + dat + ",\"exp\":" + std::to_string(kNow + 60) + "}";
  const std::string good = BuildToken(rs, live, Signer::kRs256, key);
  std::string tampered_sig = good;
  // A 2048-bit signature has 256 bytes, so its last character holds two real bits and four zero
  // bits. A and Q, values 0 and 16, both keep those four bits zero. The altered text is thus still
  // valid base64url, and the refusal has to come from the signature check.
  tampered_sig.back() = tampered_sig.back() == 'A' ? 'Q' : 'A';
  const auto parts = Segments(good);
  // Properly signed by the same key but with a later exp. One row puts its claims under the first
  // token's signature, which must not match them.
  const std::string other_claims =
      BuildToken(rs, "{" + dat + ",\"exp\":" + std::to_string(kNow + 6000) + "}", Signer::kRs256, key);

  // Rows fall into stages. A wrong or missing alg is refused even where the RS256 signature itself
  // is right, so the header is judged on its own. Claim and data rows are signed correctly, so
  // they get past the signature and fail at the claim they change. Data failures have no "parse
  // token" prefix, because the token as such was valid.
  struct Case {
    const char* name;
    // With the clock at kNow + 0.9s, the fractional exp of kNow + 0.99 would still be live if it
    // were not cut to kNow. The nbf row, at kNow + 1, is ahead of the same clock by 0.1s. The
    // claims text "[1]" is valid JSON, and is refused for not being an object.
    std::string token;
    const char* error;
  } cases[] = {
      {"alg none", BuildToken(R"({"alg":"none","typ":"JWT"})", live, Signer::kNone, key),
       "parse token: token is unverifiable: signing method is not RS256"},
      {"HS256 keyed with the public key", BuildToken(R"({"alg":"HS256","typ":"JWT"})", live,
                                                     Signer::kHs256WithPublicPem, key),
       "parse token: token is unverifiable: signing method is not RS256"},
      {"RS256 signature under HS256 name", BuildToken(R"({"alg":"HS256"})", live, Signer::kRs256, key),
       "parse token: token is unverifiable: signing method is not RS256"},
      {"no alg", BuildToken(R"({"typ":"JWT"})", live, Signer::kRs256, key),
       "parse token: token is unverifiable: signing method is not RS256"},
      {"another key", BuildToken(rs, live, Signer::kRs256, other_key_->get()),
       "parse token: token signature is invalid"},
      {"tampered signature", tampered_sig, "parse token: token signature is invalid"},
      {"claims of another token", parts[0] + "." + Segments(other_claims)[1] + "." + parts[2],
       "parse token: token signature is invalid"},
      {"empty signature", parts[0] + "." + parts[1] + ".", "parse token: token signature is invalid"},
      {"padded signature", good + "=", "parse token: token signature is invalid"},
      {"expired", BuildToken(rs, "{" + dat + ",\"exp\":" + std::to_string(kNow - 1) + "}", Signer::kRs256, key),
       "parse token: token has invalid claims: token is expired"},
      {"fractional exp is cut", BuildToken(rs, "{" + dat + ",\"exp\":" + std::to_string(kNow) + ".99}",
                                           Signer::kRs256, key),
       "parse token: token has invalid claims: token is expired"},
      {"no exp", BuildToken(rs, "{" + dat + "}", Signer::kRs256, key),
       "parse token: token has invalid claims: exp is missing"},
      {"null exp", BuildToken(rs, "{" + dat + ",\"exp\":null}", Signer::kRs256, key),
       "parse token: token has invalid claims: exp is missing"},
      {"exp as text", BuildToken(rs, "{" + dat + ",\"exp\":\"9999999999\"}", Signer::kRs256, key),
       "parse token: token has invalid claims: exp is not a number"},
      {"future nbf",
       BuildToken(rs, "{" + dat + ",\"exp\":" + std::to_string(kNow + 60) + ",\"nbf\":" + std::to_string(kNow + 1) + "}",
                  Signer::kRs256, key),
       "parse token: token has invalid claims: token is not valid yet"},
      {"dat an array", BuildToken(rs, R"({"dat":[1,2],"exp":)" + std::to_string(kNow + 60) + "}", Signer::kRs256, key),
       "could not decode data from token"},
      {"dat a text", BuildToken(rs, R"({"dat":"u","exp":)" + std::to_string(kNow + 60) + "}", Signer::kRs256, key),
       "could not decode data from token"},
      {"no dat", BuildToken(rs, R"({"exp":)" + std::to_string(kNow + 60) + "}", Signer::kRs256, key),
       "could not decode data from token"},
      {"userId a number",
       BuildToken(rs, R"({"dat":{"databaseId":"db","userId":5},"exp":)" + std::to_string(kNow + 60) + "}", Signer::kRs256,
                  key),
       "could not decode data from token"},
      {"users not a list",
       BuildToken(rs, R"({"dat":{"databaseId":"db","users":{"Id":"x"}},"exp":)" + std::to_string(kNow + 60) + "}", Signer::kRs256,
                  key),
       "could not decode data from token"},
      {"user not an object",
       BuildToken(rs, R"({"dat":{"databaseId":"db","users":["x"]},"exp":)" + std::to_string(kNow + 60) + "}", Signer::kRs256,
                  key),
       "could not decode data from token"},
      {"two segments", parts[0] + "." + parts[1], "parse token: token is malformed: it must have three segments"},
      {"four segments", good + ".x", "parse token: token is malformed: it must have three segments"},
      {"empty", "", "parse token: token is malformed: it must have three segments"},
      {"header not base64url", "e+J." + parts[1] + "." + parts[2],
       "parse token: token is malformed: header is not base64url"},
      {"header not JSON", testing::B64("alg") + "." + parts[1] + "." + parts[2],
       "parse token: token is malformed: header is not a JSON object"},
      {"claims not JSON", BuildToken(rs, "[1]", Signer::kRs256, key),
       "parse token: token is malformed: claims is not a JSON object"},
  };
  for (const auto& c : cases) {
    models::AccessTokenMeta meta;
    auto s = tukan.ParseToken(c.token, meta);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().Message(), c.error) << c.name;
    // Most rows carry the userId "u", so an empty field shows that a refused token leaves its
    // target unfilled.
    EXPECT_EQ(meta.UserId, "") << c.name;
  }
  // The control case: the unchanged token passes, so the rows above fail through their own change
  // and not through the shared key, clock or claims.
  models::AccessTokenMeta meta;
  ASSERT_TRUE(tukan.ParseToken(good, meta).ok());
  EXPECT_EQ(meta.UserId, "u");
}

TEST_F(TukanTest, DataThatHasNoJsonFormIsNotSigned) {
  // JSON has no NaN, so CreateToken has to report an error instead of signing a text that no
  // parser could read back.
  auto token = Make().CreateToken(boost::json::object{{"x", std::nan("")}}, 1min);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().Message(), "create token: json: unsupported value: NaN");
}

}  // namespace
}  // namespace tarvik::tukan
