#pragma once
// The job-function registry every scheduler starts from, made once.

#include <memory>

#include "internal/server/jobs/job.h"

namespace tarvik::jobs {

// "CleanFS", "DeleteExpiredTokens", "ExecStoredProc", "UpdateBanks", "UpdateCurrency".
std::shared_ptr<const JobFunctions> DefaultJobFunctions();

}  // namespace tarvik::jobs
