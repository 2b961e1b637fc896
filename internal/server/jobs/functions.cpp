/*
 * Maps registry names to job functions in a function-local static, so the first call builds the
 * map and later calls share the same read-only object, with initialization thread-safe by the
 * language.
 */
#include "internal/server/jobs/functions.h"

#include "internal/server/jobs/housekeeping.h"
#include "internal/server/jobs/refdata.h"

namespace tarvik::jobs {

std::shared_ptr<const JobFunctions> DefaultJobFunctions() {
  static const std::shared_ptr<const JobFunctions> functions = std::make_shared<const JobFunctions>(JobFunctions{
      {"CleanFS", CleanFS},
      {"DeleteExpiredTokens", DeleteExpiredTokens},
      {"ExecStoredProc", ExecStoredProc},
      {"UpdateBanks", UpdateBanks},
      {"UpdateCurrency", UpdateCurrency},
  });
  return functions;
}

}  // namespace tarvik::jobs
