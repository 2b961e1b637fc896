/*
 * Tests the journal of user activity on a real PostgreSQL database: what Log stores for an entry,
 * how it counts failed attempts, and when CheckBlock turns a caller away. Log writes to the
 * history table and, if the entry asks for it, to pjournal.ip_blocklist, the table that CheckBlock
 * reads. The suite shares one database, set up as "main", and its tables are emptied before each
 * test. Each test opens its own connection for the code under test, while db_ prepares rows and
 * reads results. Deadlines are moved by SQL, so no test has to wait for one to pass.
 */
#include "internal/server/journal/journal.h"

#include <gtest/gtest.h>

#include "tests/support/server_config.h"

namespace tarvik::journal {
namespace {

using tarvik::testing::TestDatabase;

class Journal : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    db_ = TestDatabase::Create("journal");
    tarvik::testing::ConfigureMainDatabase(*db_);
  }
  static void TearDownTestSuite() { db_.reset(); }
  void SetUp() override {
    db_->Exec("delete from pjournal.user_activity_history");
    db_->Exec("delete from pjournal.ip_blocklist");
    db_->Exec("delete from orc");
    // Only objects of the class that the rule on trusted networks looks at are removed; other
    // objects in the shared database stay.
    db_->Exec("delete from object where id_cls = 15001180");
  }
  dbpg::Conn Open() {
    auto c = dbpg::NewConnection({}, "main");
    // An ASSERT macro returns without a value and cannot be used in a function that returns one,
    // hence EXPECT here.
    EXPECT_TRUE(c.ok());
    return std::move(*c);
  }
  static std::unique_ptr<TestDatabase> db_;
};
std::unique_ptr<TestDatabase> Journal::db_;

TEST_F(Journal, SubjectKindsAndDefaultDescriptions) {
  auto conn = Open();
  const std::string user = "123e4567-e89b-12d3-a456-426614174000";
  // A subject in UUID form is stored in id_pers, other text in credential, and an empty subject in
  // neither. The fifth value is the device, the seventh the extra data, and the last says whether
  // the attempt is counted.
  Log(conn, {user, "Аутентификация", "", "10.1.2.3", R"({"ip":"10.1.2.3"})", true, "", false});
  Log(conn, {"ivanov", "Аутентификация", "", "10.1.2.3", "", false, R"({"k":1})", false});
  Log(conn, {"", "Внутренняя аутентификация", "Своё описание", "10.1.2.3", "", false, "", false});
  // The "-" stands for a null column, so a null can be told from an empty text.
  auto rows = db_->Query(
      "select coalesce(id_pers::text, '-'), coalesce(credential, '-'), description, host(ip_address), "
      "coalesce(device->>'ip', '-'), coalesce(extra->>'k', '-'), successful::text "
      "from pjournal.user_activity_history order by id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (tarvik::testing::Row{user, "-", "Успешно", "10.1.2.3", "10.1.2.3", "-", "true"}));
  EXPECT_EQ(rows[1], (tarvik::testing::Row{"-", "ivanov", "Неудача", "10.1.2.3", "-", "1", "false"}));
  EXPECT_EQ(rows[2], (tarvik::testing::Row{"-", "-", "Своё описание", "10.1.2.3", "-", "-", "false"}));
}

TEST_F(Journal, EntryIsWrittenAfterAFailedStatement) {
  auto conn = Open();
  conn.Add("select no_such_column from object");
  EXPECT_FALSE(conn.Exec().ok());
  // After a failed statement in a transaction PostgreSQL refuses further ones until a rollback,
  // and the entry must get through on this same connection. The count is read outside conn, so the
  // row has to be committed.
  Log(conn, {"ivanov", "Аутентификация", "", "10.1.2.3", "", false, "", false});
  EXPECT_EQ(db_->Scalar("select count(*) from pjournal.user_activity_history"), "1");
}

TEST_F(Journal, CountsFailedAttemptsInTheWindow) {
  auto conn = Open();
  ActivityEntry fail{"ivanov", "Аутентификация", "", "10.1.2.3", "", false, "", true};
  Log(conn, fail);
  EXPECT_EQ(db_->Scalar("select cnt_attempt::text || ' ' || block::text from pjournal.ip_blocklist"), "1 false");
  Log(conn, fail);
  EXPECT_EQ(db_->Scalar("select cnt_attempt from pjournal.ip_blocklist"), "2");
  // After the window has run out the count starts again.
  db_->Exec("update pjournal.ip_blocklist set dt_mark_end = now() - interval '1 second'");
  // The third failure gives 1 and not 3, and it also sets a new deadline more than 14 minutes
  // ahead.
  Log(conn, fail);
  EXPECT_EQ(db_->Scalar("select cnt_attempt from pjournal.ip_blocklist"), "1");
  EXPECT_EQ(db_->Scalar("select dt_mark_end > now() + interval '14 minutes' from pjournal.ip_blocklist"), "t");
  // An entry without CountAttempt counts nothing.
  Log(conn, {"ivanov", "Аутентификация", "", "10.1.2.3", "", false, "", false});
  EXPECT_EQ(db_->Scalar("select cnt_attempt from pjournal.ip_blocklist"), "1");
}

TEST_F(Journal, TrustedNetworksKeepTheirCount) {
  db_->Exec("insert into object (id_cls, act) values (15001180, 1)");
  db_->Exec("insert into orc (id_prmt, bool1, discription, discript2) values (20003491, true, '10.1.0.0', '10.1.255.255')");
  auto conn = Open();
  ActivityEntry fail{"ivanov", "Аутентификация", "", "10.1.2.3", "", false, "", true};
  Log(conn, fail);
  Log(conn, fail);
  // The first failure still creates the row with a count of 1; the second leaves it unchanged
  // because the address is in the network.
  EXPECT_EQ(db_->Scalar("select cnt_attempt from pjournal.ip_blocklist"), "1");
  // Without a live object of the trusting class the networks do not count.
  db_->Exec("update object set act = 2 where id_cls = 15001180");
  Log(conn, fail);
  EXPECT_EQ(db_->Scalar("select cnt_attempt from pjournal.ip_blocklist"), "2");
}

TEST_F(Journal, CheckBlockTellsTheRemainingTime) {
  auto conn = Open();
  EXPECT_TRUE(CheckBlock("", "ivanov", conn).ok());
  EXPECT_TRUE(CheckBlock("10.1.2.3", "ivanov", conn).ok());

  // The extra half second gives the check time to run: the fraction is cut off, so the text still
  // says 37 seconds if less than 0.5 s has passed.
  db_->Exec("insert into pjournal.ip_blocklist values ('10.1.2.3', 'ivanov', 5, true, now() + interval '4 minutes 37.5 seconds')");
  auto st = CheckBlock("10.1.2.3", "ivanov", conn);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(),
            "С вашего устройства были совершены подозрительные действия. Повторите попытку через 04 минут 37 секунд "
            "или обратитесь к администратору системы.");
  // A block holds for the address and the login together; another login from the same address
  // passes.
  EXPECT_TRUE(CheckBlock("10.1.2.3", "petrov", conn).ok());

  db_->Exec("update pjournal.ip_blocklist set dt_mark_end = now() + interval '1 hour 5 minutes 10.5 seconds'");
  EXPECT_NE(CheckBlock("10.1.2.3", "ivanov", conn).error().Message().find("через 05 минут 10 секунд"), std::string::npos);

  // A block that has ended is deleted by the next check.
  db_->Exec("update pjournal.ip_blocklist set dt_mark_end = now() - interval '1 second'");
  EXPECT_TRUE(CheckBlock("10.1.2.3", "ivanov", conn).ok());
  EXPECT_EQ(db_->Scalar("select count(*) from pjournal.ip_blocklist"), "0");
}

TEST_F(Journal, CheckBlockReportsDatabaseFailures) {
  auto conn = Open();
  // The text cannot be read as an address, so the query fails. The caller is then refused with a
  // general message and not let through.
  auto st = CheckBlock("not an address", "ivanov", conn);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), kBlockDbError);
}

}  // namespace
}  // namespace tarvik::journal
