// Listing and closing the caller's session families.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "tests/internal/server/api/v2/credentials_kit.h"

namespace tarvik::testing {
namespace {

// Client details for a family. The names come per language and the subdivisions as a list, so the
// listing test can show the answer flattened to plain members with the "ru" names: "Россия", not
// "Russia".
constexpr const char* kInfo =
    R"({"ip":"10.0.0.7","os":"Linux","browser":"Chrome v120.0","device":"PC","deviceType":"pc",)"
    R"("geo":{"country":{"names":{"ru":"Россия","en":"Russia"}},"subdivisions":[{"names":{"ru":"Московская область"}}],)"
    R"("city":{"names":{"ru":"Химки"}}}})";

class Sessions : public CredentialsTest {
protected:
  // Two employees are needed: user_ makes most of the requests, and stranger_ owns families that
  // user_ must neither see nor close.
  void SetUp() override {
    Open("sessions");
    user_ = kit_->Employee("Орлов", "orlov", "p");
    stranger_ = kit_->Employee("Соколов", "sokolov", "p");
  }
  // Opens a family straight in the database and returns its id. The caller picks creation and
  // expiry times, which decide order and liveness; the default expiry keeps the family live, and
  // the default info adds no client members to the listing.
  std::string Family(const std::string& user, const std::string& created, const std::string& expires = "2999-01-01 00:00:00+03",
                     const std::string& info = "{}") {
    return db_->Scalar("select test_open_family($1::uuid, $2::timestamptz, $3::timestamptz, $4::jsonb)::text",
                       {user, created, expires, info});
  }

  std::string user_, stranger_;
};

// february is opened before january although it was created later, so the expected order cannot
// come from the order of insertion.
TEST_F(Sessions, ListsLiveFamiliesOldestFirstWithTheCurrentOneMarked) {
  auto february = Family(user_, "2026-02-01 10:00:00+03");
  auto january = Family(user_, "2026-01-02 09:30:15+03", "2999-01-01 00:00:00+03", kInfo);
  auto revoked = Family(user_, "2026-01-01");
  // Only the token row is marked, and that alone must hide the family. It is the oldest of the
  // live ones, so it would otherwise come first.
  db_->Exec("update code_access_token set revoked = true where family_id = $1::uuid", {revoked});
  Family(user_, "2025-01-01", "2025-12-31");  // expired
  Family(stranger_, "2026-01-01");

  // The bearer is tied to february, which is why that family and no other carries "current".
  auto r = kit_->Call("GET", "/sessions", "", {kit_->Bearer(user_, february)});
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  const auto& items = r.Result().at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  // The comparison is on the whole text, so it also fixes the member order and the date form:
  // 2026-01-02 09:30:15+03 reads as 02.01.2026 09:30:15. A family that is not current has no
  // "current" member at all, rather than false.
  EXPECT_EQ(Json(items[0]),
            R"({"id":")" + january +
                R"(","ip":"10.0.0.7","os":"Linux","browser":"Chrome v120.0","device":"PC","deviceType":"pc",)"
                R"("createdAt":"02.01.2026 09:30:15","expiresAt":"01.01.2999 00:00:00",)"
                R"("country":"Россия","subdivision":"Московская область","city":"Химки"})");
  EXPECT_EQ(Json(items[1]),
            R"({"id":")" + february + R"(","createdAt":"01.02.2026 10:00:00","expiresAt":"01.01.2999 00:00:00","current":true})");
}

TEST_F(Sessions, AnApplicationTokenListsWithoutACurrentFamilyAndEmptyIsAList) {
  auto r = kit_->Call("GET", "/sessions", "", {kit_->Bearer(stranger_, Family(stranger_, "2026-01-01"))});
  EXPECT_EQ(r.Result().at("items").as_array().size(), 1u);

  // All families go, the one just used included, so the application token's owner has nothing to
  // list.
  db_->Exec("delete from code_access_token");
  // The stored hash covers the token followed by its salt: the two literals join to "toks", while
  // the header below sends only "tok".
  db_->Exec("insert into apps (id_pers, token, salt) values ($1::uuid, $2, 's')", {user_, global::GetSHA256("tok" "s")});
  r = kit_->Call("GET", "/sessions", "", {{"X-Token", "tok"}});
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(Json(r.Result()), R"({"items":[]})");
}

TEST_F(Sessions, ClosingAFamilyRevokesItAndItsMediaAndTellsItsSessions) {
  auto current = Family(user_, "2026-01-01");
  auto other = Family(user_, "2026-01-02");
  // The caller closes a family other than the one that authorises the request, so the same bearer
  // still works for the repeated closing below.
  auto r = kit_->Call("DELETE", "/sessions/" + other, "", {kit_->Bearer(user_, current)});
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(Json(r.Result()), R"({"id":")" + other + R"("})");
  EXPECT_EQ(Revoked("code_access_token", other), "true");
  EXPECT_EQ(Revoked("code_access_media", other), "true");
  EXPECT_EQ(Revoked("code_access_token", current), "false");

  auto sent = kit_->Program().Broadcasts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json, R"({"cmd":"notify.logout"})");
  // The filter must pick out exactly the closed family: the caller's current family does not
  // match, nor does the same family under another first argument.
  EXPECT_TRUE(common::Matches(sent[0].filter, "main", user_, other));
  EXPECT_FALSE(common::Matches(sent[0].filter, "main", user_, current));
  EXPECT_FALSE(common::Matches(sent[0].filter, "other", user_, other));

  // Closing it again succeeds again and tells it again.
  r = kit_->Call("DELETE", "/sessions/" + other, "", {kit_->Bearer(user_, current)});
  EXPECT_EQ(r.Code(), 0);
  // Broadcasts accumulate, so the repeated closing brings the count from 1 to 2.
  EXPECT_EQ(kit_->Program().Broadcasts().size(), 2u);
}

TEST_F(Sessions, ConcurrentClosingsOfOneFamilyAllSucceed) {
  auto current = Family(user_, "2026-01-01");
  auto closing = Family(user_, "2026-01-02");
  const httpserver::Header bearer = kit_->Bearer(user_, current);
  constexpr int kRequests = 64;
  // One slot per thread, sized before the threads start. No two threads write the same element and
  // the vector never grows, so no lock is needed.
  std::vector<std::string> answers(kRequests);
  // The count must equal the number of threads: all wait until the 64th arrives, and with fewer
  // they would wait forever.
  std::latch start(kRequests);
  std::vector<std::thread> requests;
  for (int i = 0; i < kRequests; ++i) {
    // i is copied because the loop changes it while threads run. The rest is taken by reference
    // and outlives the threads, which are joined before the test ends.
    requests.emplace_back([&, i] {
      start.arrive_and_wait();
      auto r = kit_->Call("DELETE", "/sessions/" + closing, "", {bearer});
      // A refusal is kept as its message, so a failed comparison after the join shows the reason.
      answers[i] = r.Code() == 0 ? Json(r.Result()) : r.Msg();
    });
  }
  for (auto& t : requests) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, R"({"id":")" + closing + R"("})");
  EXPECT_EQ(Revoked("code_access_token", closing), "true");
  EXPECT_EQ(Revoked("code_access_media", closing), "true");
  EXPECT_EQ(Revoked("code_access_token", current), "false");
  // Each successful request broadcasts, not just the one that changed the rows, hence 64.
  EXPECT_EQ(kit_->Program().Broadcasts().size(), size_t{kRequests});
}

TEST_F(Sessions, RefusedClosings) {
  auto current = Family(user_, "2026-01-01");
  auto foreign = Family(stranger_, "2026-01-01");

  // A malformed id is told apart from a well-formed one the caller may not close: 422 with 4005
  // here, 4000 below.
  auto r = kit_->Call("DELETE", "/sessions/not-a-uuid", "", {kit_->Bearer(user_, current)});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Code(), 4005);
  EXPECT_EQ(r.Msg(), "Неправильный идентификатор");
  EXPECT_TRUE(r.Errors().empty());

  r = kit_->Call("DELETE", "/sessions/" + foreign, "", {kit_->Bearer(user_, current)});
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Ошибка при закрытии сессии пользователя");
  EXPECT_EQ(Revoked("code_access_token", foreign), "false");

  // The family stays open when its media sessions cannot be closed.
  auto other = Family(user_, "2026-01-02");
  // Makes the update of code_access_media fail. The "[2]" in the message separates this failure
  // from the refusal of a foreign family.
  db_->Exec("insert into test_fail_updates values ('code_access_media')");
  r = kit_->Call("DELETE", "/sessions/" + other, "", {kit_->Bearer(user_, current)});
  EXPECT_EQ(r.Msg(), "Ошибка при закрытии сессии пользователя [2]");
  // The token row must not stay revoked when the media step fails: both change or neither does.
  EXPECT_EQ(Revoked("code_access_token", other), "false");
  // Checked last, so it covers all three refusals: none of them may tell sessions to log out.
  EXPECT_TRUE(kit_->Program().Broadcasts().empty());
}

}  // namespace
}  // namespace tarvik::testing
