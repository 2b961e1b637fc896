#pragma once
// Scanner input of a service form: POST /services/:idServ/provide-scanner-code hands the code a
// barcode or QR scanner read (through a device agent) to the database as a service value ("serv
// SaveScanner"); the database decides what becomes of it, and its result object is answered
// under the service id.
//
// Connections: one of the request's database, never cancelled by the client going.

#include <cstdint>
#include <string>

#include "internal/server/common/program.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::serv {

// The body; only "data" and "idOrg" are passed on (the path names the service).
struct ProvideScannerCodeRequest {
  std::string AgentId;       // "agentId"
  std::string ComputerName;  // "computerName"
  std::string Data;          // "data": the scanned code
  int64_t DeviceType = 0;    // "deviceType"
  int64_t DeviceModel = 0;   // "deviceModel"
  std::string IdServ;        // "idServ"
  std::string IdOrg;         // "idOrg": passed on as it came

  static const global::JsonRecord<ProvideScannerCodeRequest>& JsonFields();
};

httpserver::Handler ProvideScannerCode(common::IProgram& program);

}  // namespace tarvik::serv
