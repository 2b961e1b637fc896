#pragma once
// Reference-data jobs: the directory of banks and regions, and the exchange rates of one day,
// fetched from the makers' reference-data service (address, token and proxy from the database)
// and handed to the database's functions.

#include <string>
#include <string_view>

#include "internal/server/common/program.h"

namespace tarvik::jobs {

// The record of the reference-data service among the external services; other settings rows are
// not this job's.
inline constexpr std::string_view kReferenceServiceId = "d35007f8-9458-4677-9118-bd76a6c2d868";

// GET /api/v1/banks; the banks to create or update, those to annul, then the regions.
void UpdateBanks(const common::IProgram& prog, const std::string& payload, const std::string& databaseId);
// GET /api/v1/exchange-rates for the payload's {"onDate": "YYYY-MM-DD"} (empty payload: no day).
void UpdateCurrency(const common::IProgram& prog, const std::string& payload, const std::string& databaseId);

// The service's address for a job: the stored address with its path replaced; with a day, the
// query read as form values, "date" set to it, and written again with its keys sorted.
global::Expected<std::string> ReferenceServiceUrl(std::string_view stored, std::string_view path,
                                                  const std::string* date = nullptr);

}  // namespace tarvik::jobs
