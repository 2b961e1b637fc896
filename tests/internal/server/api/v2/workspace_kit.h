#pragma once
// A suite's fixture for the workspace routes: a fresh database, an employee who calls, and
// requests under either API version with that employee's bearer token.

#include <string>
#include <vector>

#include "tests/internal/server/api/v2/credentials_kit.h"

namespace tarvik::testing {

inline const std::vector<std::string> kBothVersions = {"/api/v2", "/api/v3"};

class WorkspaceTest : public CredentialsTest {
protected:
  void OpenWorkspace(const std::string& suite, int maxConns = 4) {
    Open(suite, maxConns);
    user_ = kit_->Employee("Орлов Пётр", "orlov", "p");
  }
  // target: the whole path ("/api/v3/favorites").
  Reply As(const std::string& method, const std::string& target, const std::string& body = {}) {
    return kit_->Send(method, target, body, {kit_->Bearer(user_, "6f1c1b4e-4b7e-4a53-9b1e-6e0c7f9e2a11")});
  }
  // The named argument of the newest recorded call of fn, as text ("" when none).
  std::string LastArg(const std::string& fn, const std::string& arg) {
    return db_->Scalar("select coalesce(args ->> $2, '') from test_calls where fn = $1 order by id desc limit 1", {fn, arg});
  }
  // Replaces the body of a named text (or removes the text with an empty body).
  void SetText(const std::string& title, const std::string& body) {
    db_->Exec("delete from sys_sql where name = $1", {title});
    if (!body.empty()) db_->Exec("insert into sys_sql (name, body) values ($1, $2)", {title, body});
  }

  std::string user_;
};

}  // namespace tarvik::testing
