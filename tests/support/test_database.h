#pragma once
// A fresh database per test suite, made from the fixture template on the test PostgreSQL that the
// test script starts (TARVIK_TEST_PG, TARVIK_TEST_TEMPLATE). A suite that needs it and finds no
// server fails; it never skips silently.

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;

namespace tarvik::testing {

// One row of an admin query: cells as text, nullopt for NULL.
using Row = std::vector<std::optional<std::string>>;

class TestDatabase {
public:
  // Creates a database named after the suite (plus a random suffix) from the template.
  static std::unique_ptr<TestDatabase> Create(const std::string& suite);
  // Creates a database of exactly this name from the given template (template0: an empty one).
  static std::unique_ptr<TestDatabase> CreateNamed(const std::string& name, const std::string& templ);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& Name() const { return name_; }
  std::string Host() const;
  int Port() const;
  // Keyword/value connection text for this database.
  std::string ConnInfo() const;

  // Runs SQL on the suite's own admin connection; throws on failure (the test then fails).
  std::vector<Row> Query(const std::string& sql, const std::vector<std::string>& params = {});
  void Exec(const std::string& sql, const std::vector<std::string>& params = {});
  // Runs SQL text that may hold several statements (no parameters).
  void ExecScript(const std::string& sql);
  // The first cell of the first row, "" when none.
  std::string Scalar(const std::string& sql, const std::vector<std::string>& params = {});

  // Stub scripting: the stub of function fn answers with this JSON, with NULL, or raises.
  void ScriptResult(const std::string& fn, const std::string& json);
  void ScriptNull(const std::string& fn);
  void ScriptRaise(const std::string& fn, const std::string& message, const std::string& sqlstate = "P0001");
  void ClearScripts();
  // The JSON arguments of every recorded call of fn, oldest first.
  std::vector<std::string> Calls(const std::string& fn);
  void ClearCalls();

private:
  TestDatabase(std::string server, std::string name);
  std::string server_;  // conninfo without dbname
  std::string name_;
  pg_conn* admin_ = nullptr;
};

// The test server's conninfo (without dbname); fails the test when the variable is not set.
std::string TestServerConnInfo();
// Runs one statement on the test server's database postgres (roles, databases); throws on failure.
void ExecOnServer(const std::string& sql);
// An identifier in double quotes, inner double quotes doubled.
std::string QuoteIdent(const std::string& s);

}  // namespace tarvik::testing
