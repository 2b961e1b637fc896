#pragma once
// The records of the reference-data service: the banks answer, the exchange-rates answer and the
// rates job's payload. Decoding matches keys exactly or without regard to case (a later member
// overwrites), ignores unknown keys and reads null as empty; a value of the wrong kind fails the
// whole decoding. Encoding writes the listed keys in their order, leaves the omit-when-empty ones
// out when empty and writes a missing list as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::jobs {

struct BActBank {
  std::string PtType, Name, BIC, CorrAcc, SWBIC, CntrCd, Rgn, Nnp, Tnp, Adr, DateIn, DateOut;
};

struct BDelBank {
  std::string PtType, DateOut, Nnp, Tnp, Name, BIC, CorrAcc;
};

struct BRegion {
  std::string Code, Name, Capital;
};

// GET /api/v1/banks.
struct BResponse {
  std::optional<std::vector<BActBank>> ActBanks;
  std::optional<std::vector<BDelBank>> DelBanks;
  std::optional<std::vector<BRegion>> Regions;
};

struct RCurrency {
  std::string Id, Code, ChCode;
  int64_t Nom = 0;
  std::string Name, Names;
  double Curs = 0;
  double UnitRate = 0;
};

// GET /api/v1/exchange-rates.
struct RExchangeRate {
  std::string OnDate;
  std::optional<std::vector<RCurrency>> ValuteData;
};

// Payload of UpdateCurrency: the day, year-month-day.
struct UpdateCurrencyOptions {
  std::string OnDate;
};

global::Expected<BResponse> DecodeBResponse(std::string_view json);
global::Expected<RExchangeRate> DecodeRExchangeRate(std::string_view json);
global::Expected<UpdateCurrencyOptions> DecodeUpdateCurrencyOptions(std::string_view json);

// The texts handed to the database.
std::string EncodeActBanks(const std::optional<std::vector<BActBank>>& banks);
std::string EncodeDelBanks(const std::optional<std::vector<BDelBank>>& banks);
std::string EncodeRegions(const std::optional<std::vector<BRegion>>& regions);
std::string EncodeRExchangeRate(const RExchangeRate& rates);
std::string EncodeUpdateCurrencyOptions(const UpdateCurrencyOptions& options);

}  // namespace tarvik::jobs
