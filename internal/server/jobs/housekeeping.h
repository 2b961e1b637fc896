#pragma once
// Housekeeping jobs: removing long-expired sessions, removing the records of stored files whose
// lifetime has run out, and running a database function named in the payload.

#include <array>
#include <string>
#include <string_view>

#include "internal/server/common/program.h"
#include "internal/server/models/validator.h"

namespace tarvik::jobs {

// Payload of ExecStoredProc.
struct StoredProcOptions {
  std::string FuncName;

  static constexpr std::string_view kTypeName = "StoredProcOptions";
  static const std::array<models::Field<StoredProcOptions>, 1>& Fields() {
    static const std::array<models::Field<StoredProcOptions>, 1> fields{{
        {"FuncName", "funcName", "", "", &StoredProcOptions::FuncName},
    }};
    return fields;
  }
};

// Session families expired more than 30 days ago; media sessions expired more than 7 days ago,
// or revoked and created more than 30 days ago.
void DeleteExpiredTokens(const common::IProgram& prog, const std::string& payload, const std::string& databaseId);
// Records of linked_files whose max_lifetime lies more than a day back; the stored contents stay
// (one content may serve several records).
void CleanFS(const common::IProgram& prog, const std::string& payload, const std::string& databaseId);
// "select <funcName>()" for a payload {"funcName": "name" | "schema.name", optionally with "()"}.
void ExecStoredProc(const common::IProgram& prog, const std::string& payload, const std::string& databaseId);

// A function name that may stand in SQL as it is: an identifier or schema and identifier joined by
// ".", optionally followed by "()". Identifiers as PostgreSQL reads unquoted ones: a letter,
// "_" or any non-ASCII character first, then also digits and "$".
bool IsPlainFunctionName(std::string_view name);

}  // namespace tarvik::jobs
