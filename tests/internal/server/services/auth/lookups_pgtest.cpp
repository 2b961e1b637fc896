/*
 * Checks against a real database that a family id, a refresh id, an application token or a media
 * session leads to its employee, and that a revoked, expired or disabled one does not. The suite
 * creates one employee with one record per credential, and the tests share it. The second test
 * therefore changes a row, looks up and restores the row before the next step. The parsing of the
 * authorization header is tested last and needs no database.
 */
#include "internal/server/services/auth/lookups.h"

#include <gtest/gtest.h>

#include "pkg/global/text.h"
#include "tests/support/server_config.h"

namespace tarvik::services::auth {
namespace {

using tarvik::testing::TestDatabase;

class Lookups : public ::testing::Test {
protected:
  // Runs once for the suite. The main database has to be configured before the lookups run,
  // because they find it by the name "main".
  static void SetUpTestSuite() {
    db_ = TestDatabase::Create("auth_lookups");
    tarvik::testing::ConfigureMainDatabase(*db_);
    user_ = db_->Scalar("select test_make_employee('Иванов', 'ivanov', 'h')::text");
    db_->Exec("insert into code_access_token (id_code_accs, family_id, refresh_id) "
              "select id_code_accs, '11111111-1111-4111-8111-111111111111', '22222222-2222-4222-8222-222222222222' "
              "from code_access where id_obj_pers = $1::uuid",
              {user_});
    // Only the hash of the cookie is stored, so the lookup has to hash what it receives before
    // comparing.
    db_->Exec("insert into code_access_media (id_code_accs, family_id, session_token_hash) "
              "select id_code_accs, '11111111-1111-4111-8111-111111111111', $2 from code_access where id_obj_pers = $1::uuid",
              {user_, global::GetSHA256("media-cookie")});
    // The two adjacent literals join into "app-tokensalt": the stored hash covers the token
    // followed by its salt, in that order.
    db_->Exec("insert into apps (id_pers, token, salt) values ($1::uuid, $2, 'salt')", {user_, global::GetSHA256("app-token" "salt")});
  }
  static void TearDownTestSuite() { db_.reset(); }
  static std::unique_ptr<TestDatabase> db_;
  static std::string user_;
};
std::unique_ptr<TestDatabase> Lookups::db_;
std::string Lookups::user_;

TEST_F(Lookups, EachCredentialFindsTheEmployee) {
  EXPECT_EQ(*GetUserIdByFamilyId({}, "main", "11111111-1111-4111-8111-111111111111"), user_);
  EXPECT_EQ(*GetUserIdByRefreshId({}, "main", "22222222-2222-4222-8222-222222222222"), user_);
  EXPECT_EQ(*GetUserIdByAppToken({}, "main", "app-token"), user_);
  EXPECT_EQ(*GetUserIdByMediaSession({}, "main", "media-cookie"), user_);
}

TEST_F(Lookups, UnknownRevokedExpiredAndInactiveAreNotFound) {
  EXPECT_EQ(GetUserIdByAppToken({}, "main", "wrong' or '1'='1").error().Message(), kUserNotFound);
  EXPECT_EQ(GetUserIdByMediaSession({}, "main", "other").error().Message(), kUserNotFound);

  db_->Exec("update code_access_media set revoked = true");
  EXPECT_EQ(GetUserIdByMediaSession({}, "main", "media-cookie").error().Message(), kUserNotFound);
  db_->Exec("update code_access_media set revoked = false");
  // A media session past its end no longer opens anything; one without an end does.
  db_->Exec("update code_access_media set expires_at = now() - interval '1 second'");
  EXPECT_EQ(GetUserIdByMediaSession({}, "main", "media-cookie").error().Message(), kUserNotFound);
  db_->Exec("update code_access_media set expires_at = null");
  EXPECT_TRUE(GetUserIdByMediaSession({}, "main", "media-cookie"));

  // Switching the flag off blocks the employee although the token itself still matches.
  db_->Exec("update op_bool set vl = false where id_obj = $1::uuid", {user_});
  EXPECT_EQ(GetUserIdByAppToken({}, "main", "app-token").error().Message(), kUserNotFound);
  db_->Exec("update op_bool set vl = true where id_obj = $1::uuid", {user_});

  db_->Exec("update object set act = 2 where id_obj = $1::uuid", {user_});
  EXPECT_EQ(GetUserIdByFamilyId({}, "main", "11111111-1111-4111-8111-111111111111").error().Message(), kUserNotFound);
  db_->Exec("update object set act = 1 where id_obj = $1::uuid", {user_});

  // An unknown database name fails too, but only the failure is checked here, not its text.
  EXPECT_FALSE(GetUserIdByFamilyId({}, "nope", "x").ok());
}

// The scheme is matched in any letter case and may be followed by several blanks. Another scheme,
// a missing token or a third word gives an empty string, never a partial token.
TEST(ExtractAccessToken, SchemeAndFields) {
  EXPECT_EQ(ExtractAccessToken("Bearer abc.def"), "abc.def");
  EXPECT_EQ(ExtractAccessToken("bearer   abc"), "abc");
  EXPECT_EQ(ExtractAccessToken("BEARER abc"), "abc");
  EXPECT_EQ(ExtractAccessToken("Bearer abc extra"), "");
  EXPECT_EQ(ExtractAccessToken("Basic abc"), "");
  EXPECT_EQ(ExtractAccessToken("Bearer"), "");
  EXPECT_EQ(ExtractAccessToken(""), "");
}

}  // namespace
}  // namespace tarvik::services::auth
