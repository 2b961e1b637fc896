#include "internal/server/jobs/functions.h"

#include "internal/server/jobs/housekeeping.h"

namespace tarvik::jobs {

std::shared_ptr<const JobFunctions> DefaultJobFunctions() {
  static const std::shared_ptr<const JobFunctions> functions = std::make_shared<const JobFunctions>(JobFunctions{
      {"CleanFS", CleanFS},
      {"DeleteExpiredTokens", DeleteExpiredTokens},
      {"ExecStoredProc", ExecStoredProc},
  });
  return functions;
}

}  // namespace tarvik::jobs
