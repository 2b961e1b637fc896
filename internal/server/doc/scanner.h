#pragma once
// Scanner input: POST /documents/:idDoc/provide-scanner-code takes the text a barcode or QR
// scanner read (through a device agent) for the open document. The database names a pattern for
// this kind of input ("doc GetScannerParser"); its named groups desc, edizm, cnt and idn are taken
// out of the scanned text, and the text with its parts is saved as the value of a save ("doc
// SaveScanner"), whose result object is answered.
//
// Connections: one of the request's database, never cancelled by the client going.

#include <boost/json/object.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/server/common/program.h"
#include "pkg/global/error.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/context.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

// The body, passed on whole to the pattern's text.
struct ProvideScannerCodeRequest {
  std::string AgentId;       // "agentId": the device agent
  std::string ComputerName;  // "computerName"
  std::string Data;          // "data": the scanned text
  int64_t DeviceType = 0;    // "deviceType"
  int64_t DeviceModel = 0;   // "deviceModel"
  std::string IdObj;         // "idObj"

  static const global::JsonRecord<ProvideScannerCodeRequest>& JsonFields();
};

// The scan value: {"raw": data}, and after a match of pattern (not empty) "desc", "edizm", "cnt"
// and "idn", each its named group's text or empty. A pattern that does not compile is the error;
// a match that could not be decided within the matcher's limits counts as no match (logged by
// the caller through matchError).
struct ScanValue {
  boost::json::object value;
  std::string matchError;
};
global::Expected<ScanValue> ParseScan(std::string_view pattern, std::string_view data);

// A failed scanner text answered: the database's message for the user (P0001) as the answer's
// text, any other failure with the envelope's own.
void AnswerQueryFailure(httpserver::Context& c, const global::Error& e);

httpserver::Handler ProvideScannerCode(common::IProgram& program);

}  // namespace tarvik::doc
