#pragma once
// A client that sends a request head and then as much of a body as the server takes, reading the
// server's answer meanwhile: shows whether a server reads a body it has refused.

#include <cstdint>
#include <string>

namespace tarvik::httpserver::testing {

struct FloodResult {
  std::string answer;  // everything the server sent
  uint64_t sent = 0;   // body bytes the connection took
  bool closed = false; // the server closed the connection
  int Status() const;  // of the first answer that is not an interim one; 0 when none
};

// Sends head, then body bytes (up to bodyBytes) whenever the connection takes them, until the server
// closes it or timeoutMs passes with nothing sent or received.
FloodResult Flood(uint16_t port, const std::string& head, uint64_t bodyBytes, int timeoutMs = 3000);

}  // namespace tarvik::httpserver::testing
