#pragma once
// The benchmark PostgreSQL (TARVIK_TEST_PG, as the test script starts it) as a database entry.

#include <cstdlib>
#include <optional>
#include <string>

#include "pkg/settings/model.h"

namespace tarvik::bench {

// The fixture database of the benchmark server under that id; nothing when none is set.
inline std::optional<settings::Database> BenchDatabase(std::string id, int maxConns) {
  const char* server = std::getenv("TARVIK_TEST_PG");
  if (!server) return std::nullopt;
  settings::Database d;
  d.Id = std::move(id);
  d.Host = "127.0.0.1";
  const std::string s = server;
  d.Port = uint16_t(std::atoi(s.c_str() + s.find("port=") + 5));
  d.User = "postgres";
  d.Base = std::getenv("TARVIK_TEST_TEMPLATE") ? std::getenv("TARVIK_TEST_TEMPLATE") : "tarvik_fixture";
  d.TimeZone = "Europe/Moscow";
  d.MaxConns = maxConns;
  return d;
}

}  // namespace tarvik::bench
