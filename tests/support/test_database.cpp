/*
 * Makes a database by copying a template, holds one libpq connection to it for the object's life,
 * and drops it in the destructor. Creating and dropping go through short-lived connections to the
 * database postgres, because a database cannot be dropped from a session inside it. Parameterised
 * statements all pass through Query, which turns a failure into an exception. The scripting
 * methods write rows to test_script, and recorded calls are read back from test_calls.
 */
#include "tests/support/test_database.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace tarvik::testing {
namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable set to an empty string counts as not set.
  return v && *v ? std::string(v) : fallback;
}

PGconn* ConnectOrThrow(const std::string& conninfo) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    // libpq owns the message and frees it with the connection, so it is copied before PQfinish. A
    // failed connection has to be finished too.
    std::string err = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error("cannot connect to the test PostgreSQL (" + conninfo + "): " + err);
  }
  return c;
}

void ExecAdmin(const std::string& server, const std::string& sql) {
  PGconn* c = ConnectOrThrow(server + " dbname=postgres");
  PGresult* r = PQexec(c, sql.c_str());
  // Only statements that return no rows pass here; a select would be reported as a failure.
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  std::string err = PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  if (!ok) throw std::runtime_error(sql + ": " + err);
}

}  // namespace

std::string QuoteIdent(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

void ExecOnServer(const std::string& sql) { ExecAdmin(TestServerConnInfo(), sql); }

std::string TestServerConnInfo() {
  const char* v = std::getenv("TARVIK_TEST_PG");
  if (!v || !*v) {
    ADD_FAILURE() << "TARVIK_TEST_PG is not set: run the tests with `make test`";
    throw std::runtime_error("no test PostgreSQL");
  }
  return v;
}

std::unique_ptr<TestDatabase> TestDatabase::Create(const std::string& suite) {
  std::string server = TestServerConnInfo();
  std::string tmpl = EnvOr("TARVIK_TEST_TEMPLATE", "tarvik_fixture");
  std::random_device rd;
  std::string name = "t_";
  for (char ch : suite) name += std::isalnum(static_cast<unsigned char>(ch)) ? static_cast<char>(std::tolower(ch)) : '_';
  // The cut keeps the name within PostgreSQL's 63 bytes, past which the server would shorten it:
  // 40 characters, an underscore and at most 9 digits make 50. The suite "Maint-Jobs" gives
  // t_maint_jobs_ and a number.
  name = name.substr(0, 40) + "_" + std::to_string(rd() % 1000000000u);
  return CreateNamed(name, tmpl);
}

std::unique_ptr<TestDatabase> TestDatabase::CreateNamed(const std::string& name, const std::string& templ) {
  std::string server = TestServerConnInfo();
  // An identifier cannot be sent as a query parameter, so both names are quoted into the text.
  // PostgreSQL refuses the copy while another session is connected to the template.
  ExecAdmin(server, "create database " + QuoteIdent(name) + " template " + QuoteIdent(templ));
  return std::unique_ptr<TestDatabase>(new TestDatabase(server, name));
}

TestDatabase::TestDatabase(std::string server, std::string name)
    : server_(std::move(server)), name_(std::move(name)) {
  admin_ = ConnectOrThrow(ConnInfo());
}

TestDatabase::~TestDatabase() {
  if (admin_) PQfinish(admin_);
  try {
    // The force option ends sessions that are still open, such as those of a connection pool,
    // which would otherwise block the drop. Errors are swallowed because an exception must not
    // leave a destructor.
    ExecAdmin(server_, "drop database if exists " + QuoteIdent(name_) + " with (force)");
  } catch (...) {
  }
}

std::string TestDatabase::ConnInfo() const {
  std::string quoted = "'";
  for (char ch : name_) {
    // Inside a quoted conninfo value a backslash escapes a quote or another backslash, so the name
    // a'b becomes 'a\'b'.
    if (ch == '\'' || ch == '\\') quoted.push_back('\\');
    quoted.push_back(ch);
  }
  return server_ + " dbname=" + quoted + "'";
}

std::string TestDatabase::Host() const { return PQhost(admin_); }
int TestDatabase::Port() const { return std::atoi(PQport(admin_)); }

std::vector<Row> TestDatabase::Query(const std::string& sql, const std::vector<std::string>& params) {
  std::vector<const char*> values;
  // These pointers borrow from params, which outlives the call. Values go as C strings, so one
  // ends at its first zero byte.
  for (const auto& p : params) values.push_back(p.c_str());
  // No parameter types are given, so the server infers them, and SQL that needs a certain type
  // casts it, as in $2::jsonb. The final 0 asks for results as text.
  PGresult* r = PQexecParams(admin_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0);
  auto status = PQresultStatus(r);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    std::string err = PQresultErrorMessage(r);
    PQclear(r);
    throw std::runtime_error(sql + ": " + err);
  }
  std::vector<Row> rows;
  for (int i = 0; i < PQntuples(r); ++i) {
    Row row;
    for (int j = 0; j < PQnfields(r); ++j) {
      // PQgetvalue gives an empty string for NULL as well, so NULL has to be tested separately.
      if (PQgetisnull(r, i, j)) row.emplace_back(std::nullopt);
      else row.emplace_back(std::string(PQgetvalue(r, i, j), PQgetlength(r, i, j)));
    }
    rows.push_back(std::move(row));
  }
  PQclear(r);
  return rows;
}

void TestDatabase::Exec(const std::string& sql, const std::vector<std::string>& params) { Query(sql, params); }

void TestDatabase::ExecScript(const std::string& sql) {
  // PQexec accepts several statements at once, stops at the first that fails and returns only the
  // last result, so one status check covers the script.
  PGresult* r = PQexec(admin_, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  std::string err = PQresultErrorMessage(r);
  PQclear(r);
  if (!ok) throw std::runtime_error("script failed: " + err);
}

std::string TestDatabase::Scalar(const std::string& sql, const std::vector<std::string>& params) {
  auto rows = Query(sql, params);
  // No row, no column and a NULL cell all give the same empty string; use Query to tell them
  // apart.
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return "";
  return *rows[0][0];
}

void TestDatabase::ScriptResult(const std::string& fn, const std::string& json) {
  // Each function has one row, and every scripting method resets the other kinds of answer in it.
  // A result set after ScriptRaise therefore replaces the error.
  Exec("insert into test_script (fn, result) values ($1, $2::jsonb) on conflict (fn) do update "
       "set result = excluded.result, return_null = false, raise_message = null",
       {fn, json});
}

void TestDatabase::ScriptNull(const std::string& fn) {
  Exec("insert into test_script (fn, return_null) values ($1, true) on conflict (fn) do update "
       "set result = null, return_null = true, raise_message = null",
       {fn});
}

void TestDatabase::ScriptRaise(const std::string& fn, const std::string& message, const std::string& sqlstate) {
  Exec("insert into test_script (fn, raise_message, raise_code) values ($1, $2, $3) on conflict (fn) do update "
       "set result = null, return_null = false, raise_message = excluded.raise_message, raise_code = excluded.raise_code",
       {fn, message, sqlstate});
}

void TestDatabase::ClearScripts() { Exec("delete from test_script"); }

std::vector<std::string> TestDatabase::Calls(const std::string& fn) {
  std::vector<std::string> out;
  for (auto& row : Query("select args::text from test_calls where fn = $1 order by id", {fn})) out.push_back(*row[0]);
  return out;
}

void TestDatabase::ClearCalls() { Exec("delete from test_calls"); }

}  // namespace tarvik::testing
