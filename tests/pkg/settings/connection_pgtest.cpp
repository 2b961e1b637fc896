/*
 * Proves the quoting of the connection text against libpq's own parser and a live server. A role
 * gets an awkward password, the entry's text is handed to PQconnectdb, and the session must belong
 * to that role. The second login, with a wrong password, must fail, or the first success would say
 * nothing about the password.
 */
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>

#include "pkg/settings/config.h"
#include "tests/support/test_database.h"

namespace tarvik::settings {
namespace {

// A role whose password holds a blank, a single quote and a backslash logs in through the
// connection text of its entry.
TEST(ConnectionStringPg, ConnectsWithAPasswordThatNeedsQuoting) {
  auto db = testing::TestDatabase::Create("settings_conn");
  const std::string password = "a b'c\\d\"e";
  db->Exec("do $$ begin create role tarvik_password_login nologin; exception when duplicate_object then null; end $$");
  db->Exec("drop role if exists tarvik_conn_test");
  // A DO block takes no parameters, so the password travels in a setting. The false keeps it for
  // the whole session rather than one transaction, and %L then quotes it as an SQL literal.
  db->Exec("select set_config('tarvik.pw', $1, false)", {password});
  db->Exec("do $$ begin execute format('create role tarvik_conn_test login in role tarvik_password_login password %L', "
           "current_setting('tarvik.pw')); end $$");
  Database entry = NewDatabase(db->Name());
  entry.Host = db->Host();
  entry.Port = uint16_t(db->Port());
  entry.User = "tarvik_conn_test";
  entry.Password = password;
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(entry.ConnectionString().c_str()), &PQfinish);
  EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn.get(), "select current_user"), &PQclear);
  EXPECT_STREQ(PQgetvalue(r.get(), 0, 0), "tarvik_conn_test");
  conn.reset();
  entry.Password = "wrong";
  std::unique_ptr<PGconn, decltype(&PQfinish)> refused(PQconnectdb(entry.ConnectionString().c_str()), &PQfinish);
  EXPECT_NE(PQstatus(refused.get()), CONNECTION_OK);
  db->Exec("drop role tarvik_conn_test");
}

}  // namespace
}  // namespace tarvik::settings
